// Keyed command-line arguments: "-key value" pairs; a key without a following value has an
// empty value. Tokens that neither are keys nor follow one (the program name) are ignored.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace TQ {

class KVCmdLineParser {
public:
    // Splits a whole command line: blanks separate tokens, double quotes group, \" is a quote.
    KVCmdLineParser(const std::string& command_line, bool case_sensitive);
    // Takes tokens already split (argv).
    KVCmdLineParser(const std::vector<std::string>& args, bool case_sensitive);

    // Keys are given with or without their leading dashes. The first occurrence of a key wins.
    bool HasKey(const std::string& key) const;
    std::string GetValue(const std::string& key) const;

    static std::vector<std::string> Tokenize(const std::string& command_line);

private:
    void Parse(const std::vector<std::string>& args);
    std::string Normalize(const std::string& key) const;

    bool case_sensitive_;
    std::map<std::string, std::string> values_;
};

}  // namespace TQ
