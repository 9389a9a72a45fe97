// Plain-text layout for --help output: wrapped paragraphs and two-column lists. The texts are
// also what the manual pages are generated from.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace TQ::KVHelpFormat {

inline constexpr std::size_t kWidth = 79;

// `text` wrapped at `width` columns, every line indented by `indent` spaces. Explicit line
// breaks in `text` are kept.
std::string Paragraph(const std::string& text, std::size_t indent = 0, std::size_t width = kWidth);

// "  NAME  text" rows, the texts aligned in one column and wrapped under themselves. A name too
// long for the column gets its text on the next line.
std::string Rows(const std::vector<std::pair<std::string, std::string>>& rows,
                 std::size_t width = kWidth);

}  // namespace TQ::KVHelpFormat
