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
    // Whether two keys name the same one (dashes and, unless case-sensitive, case aside).
    bool SameKey(const std::string& a, const std::string& b) const;

    // Every key as written, in order, and every token that is neither a key nor a key's value
    // (the program name among them): what a caller may want to report as unknown.
    const std::vector<std::string>& GivenKeys() const { return given_keys_; }
    const std::vector<std::string>& Strays() const { return strays_; }

    static std::vector<std::string> Tokenize(const std::string& command_line);

private:
    void Parse(const std::vector<std::string>& args);
    std::string Normalize(const std::string& key) const;

    bool case_sensitive_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> given_keys_;
    std::vector<std::string> strays_;
};

}  // namespace TQ
