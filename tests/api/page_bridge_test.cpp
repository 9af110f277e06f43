// The two halves of the bridge agree: the page calls only the methods of the
// dispatch table, and defines every function that the scripts call. A call
// that finds no partner is dropped in silence at run time, so it is checked
// here, on the page as the build assembles it.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/api/api.h"
#include "core/api/script.h"
#include "core/ui/page.h"

namespace owlore {
namespace {

// Every capture of the pattern's first group in the text.
std::set<std::string> captures(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST(PageBridge, ThePageCallsEveryMethodOfTheDispatchTableAndNoOther) {
  const std::string page(ui::page_template());
  const auto called = captures(page, std::regex(R"(callApi\('([a-z_0-9]+)')"));
  const auto methods = Api::page_methods();
  EXPECT_EQ(called, std::set<std::string>(methods.begin(), methods.end()));
}

TEST(PageBridge, ThePageDefinesEveryFunctionThatAScriptCalls) {
  const std::string page(ui::page_template());
  const std::vector<Chapter> chapters = {{"One", {"A."}, 0.0}};
  std::vector<std::string> scripts = {
      script::apply_all_settings(nlohmann::ordered_json::object()),
      script::update_voice_list({{"v", "Voice", "local"}}),
      script::set_play_state(true),
      script::highlight_sentence(0),
      script::set_preview_state_off(),
      script::open_export_dialog("T", "A", "", 0),
      script::update_export_preview("", 0, 0),
      script::show_export_progress(true),
      script::update_export_progress(5, "About 1 min left"),
  };
  // A book small enough for one call, and one that comes in parts ahead of it.
  for (const std::size_t part_bytes : {script::kBookPartBytes, std::size_t{1}}) {
    for (auto& s : script::render_book(*Book::from_chapters(chapters, "T"), 0, part_bytes)) scripts.push_back(std::move(s));
  }
  std::set<std::string> functions;
  const std::regex call(R"(^([A-Za-z_]\w*)\()");
  for (const auto& s : scripts) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s, m, call)) << s;
    functions.insert(m[1].str());
  }
  EXPECT_TRUE(functions.count("receiveSentences"));
  for (const auto& name : functions) {
    EXPECT_NE(page.find("\nfunction " + name + "("), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace owlore
