// The settings and history loader on any file content.
#include <cstdint>

#include "core/api/store.h"
#include "core/api/json_reader.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = read_json(text)) {
    // What is read can be written and read back as it was.
    const std::string dumped = value->dump(2);
    const auto again = read_json(dumped);
    check(again && *again == *value, "JSON round-trips");
    check(again->dump(2) == dumped, "JSON is written the same way twice");
  }

  const auto path = fuzz::scratch() / "settings.json";
  fuzz::write_file(path, data, size);
  const nlohmann::ordered_json fallback = {{"default", true}};
  const auto loaded = Store::load_json(path, fallback);
  check(loaded.is_object(), "the store always gives an object");
  if (loaded != fallback) {
    // A usable file is saved and loaded back unchanged.
    const auto saved = fuzz::scratch() / "saved.json";
    check(Store::save_json(saved, loaded), "a loaded value can be saved");
    check(Store::load_json(saved, fallback) == loaded, "the store round-trips");
  }
  return 0;
}
