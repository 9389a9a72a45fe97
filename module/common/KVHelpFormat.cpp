/*
 * Reflows plain text to a width, counting columns in bytes. Both public functions cut their text
 * at its line breaks with Lines and pass the pieces one by one to Wrap, which tracks the column
 * and breaks between words. Nothing is kept between calls.
 */
#include "KVHelpFormat.h"

#include <algorithm>
#include <sstream>

namespace TQ::KVHelpFormat {
namespace {

constexpr std::size_t kRowIndent = 2;
constexpr std::size_t kGap = 2;
// Names longer than this do not widen the column.
constexpr std::size_t kMaxNameColumn = 30;

// Words of one line of `text` laid out from column `indent`, the first line starting at
// column `first_column` (text may already stand before it).
std::string Wrap(const std::string& line, std::size_t indent, std::size_t first_column,
                 std::size_t width) {
    // Extraction splits at whitespace, so leading blanks go and runs of spaces shrink to one.
    std::istringstream words(line);
    std::string out;
    std::string word;
    std::size_t column = first_column;
    bool line_start = true;
    while (words >> word) {
        // With width 10 and column 6, a three-letter word fits (6 + 1 + 3 = 10) and a four-letter
        // one moves down. A word wider than the line is never split.
        if (!line_start && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_start = false;
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

}  // namespace

std::string Paragraph(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        // Blank lines get no indent, which avoids trailing spaces.
        if (line.find_first_not_of(' ') != std::string::npos)
            out += std::string(indent, ' ') + Wrap(line, indent, indent, width);
        out += "\n";
    }
    return out;
}

std::string Rows(const std::vector<std::pair<std::string, std::string>>& rows, std::size_t width) {
    std::size_t name_width = 0;
    for (const auto& [name, text] : rows) {
        if (name.size() <= kMaxNameColumn)
            name_width = std::max(name_width, name.size());
    }
    // Names of 4 and 8 characters put the texts at column 2 + 8 + 2 = 12.
    const std::size_t text_column = kRowIndent + name_width + kGap;
    std::string out;
    for (const auto& [name, text] : rows) {
        out += std::string(kRowIndent, ' ') + name;
        const std::vector<std::string> lines = Lines(text);
        if (lines.empty()) {
            out += "\n";
            continue;
        }
        std::size_t column = kRowIndent + name.size();
        // With text_column 12, an 8-character name ends at 10 and just fits; a 35-character one
        // ends at 37, so its text starts on a new line, padded from column 0.
        if (column + kGap > text_column) {
            out += "\n";
            column = 0;
        }
        out += std::string(text_column - column, ' ');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                out += "\n" + std::string(text_column, ' ');
            out += Wrap(lines[i], text_column, text_column, width);
        }
        out += "\n";
    }
    return out;
}

}  // namespace TQ::KVHelpFormat
