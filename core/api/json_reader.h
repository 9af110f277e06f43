// Reading JSON text that nobody vouches for: the settings and history files
// and the messages the page posts.
//
// The JSON library copies, compares, prints and frees its values by
// recursion, so a value nested deeply enough to be stored would crash the
// program wherever it is next used. The reader refuses such text instead,
// and it builds objects with a key index so that a file of many keys (a long
// reading history) loads in time linear in its size. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace owlore {

// Deepest nesting of arrays and objects accepted. Our own files and page
// calls nest at most four levels; a hundred leaves room for anything a user
// might keep in them while bounding the stack that recursion over the value
// can use to a few kilobytes.
inline constexpr std::size_t kMaxJsonDepth = 100;

// The value the text holds, member order kept and a repeated key keeping its
// first place and its last value; nullopt when the text is not one JSON value
// or nests deeper than max_depth.
std::optional<nlohmann::ordered_json> read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace owlore
