/* espeak-ng's static variables (its objects' .data and .bss) side by side,
   between two symbols, so that core/speech/worker/espeak_memory.cpp can save
   and restore them at once. With INSERT this adds to the default script.

   Left out: the command queue and the event list of espeak-ng's asynchronous
   mode (fifo.o, event.o). Its start makes the queue's thread whatever the
   mode, and that thread waits on a condition variable kept there for as long
   as the process lives; a restore must not write over it. Synchronous
   synthesis never reads them. */
SECTIONS
{
  .owlore_espeak_state :
  {
    owlore_espeak_state_begin = .;
    EXCLUDE_FILE(*libespeak-ng.a:*fifo.o *libespeak-ng.a:*event.o) *libespeak-ng.a:*(.data .data.rel.local .bss)
    owlore_espeak_state_end = .;
  }
}
INSERT AFTER .data;
