/* espeak-ng's static variables (its objects' .data and .bss) side by side,
   between two symbols, so that core/speech/worker/espeak_memory.cpp can save
   and restore them at once. With INSERT this adds to the default script. */
SECTIONS
{
  .owlore_espeak_state :
  {
    owlore_espeak_state_begin = .;
    *libespeak-ng.a:*(.data .data.rel.local .bss)
    owlore_espeak_state_end = .;
  }
}
INSERT AFTER .data;
