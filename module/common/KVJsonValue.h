// A JSON value: null, number, text, array or object.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace TQ {

class KVJsonValue {
public:
    KVJsonValue() = default;  // null
    explicit KVJsonValue(int value) : json_(value) {}
    explicit KVJsonValue(std::int64_t value) : json_(value) {}
    explicit KVJsonValue(const std::string& text) : json_(text) {}
    explicit KVJsonValue(const char* text) : json_(std::string(text)) {}
    explicit KVJsonValue(nlohmann::json json) : json_(std::move(json)) {}

    // Member by name. Setting turns a null value into an object; on any other non-object it
    // does nothing and returns false.
    bool Set(const std::string& name, KVJsonValue value);
    bool Has(const std::string& name) const;
    // Null when absent or when this is not an object.
    KVJsonValue Get(const std::string& name) const;

    // Appends to an array; a null value becomes an array first. False on any other kind.
    bool Append(KVJsonValue value);
    std::size_t Size() const { return json_.is_structured() ? json_.size() : 0; }
    KVJsonValue At(std::size_t index) const;

    void Clear() { json_ = nullptr; }
    bool IsNull() const { return json_.is_null(); }
    // Null, or an empty array or object.
    bool IsEmpty() const { return json_.is_null() || (json_.is_structured() && json_.empty()); }
    bool IsArray() const { return json_.is_array(); }
    bool IsObject() const { return json_.is_object(); }
    bool IsString() const { return json_.is_string(); }
    bool IsInt() const { return json_.is_number_integer(); }

    // Empty or 0 when the value is of another kind.
    std::string AsString() const;
    std::int64_t AsInt() const;

    const nlohmann::json& Json() const { return json_; }

private:
    nlohmann::json json_;
};

}  // namespace TQ
