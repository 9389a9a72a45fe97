/*
 * Wraps nlohmann::json in accessors that check the kind first, so a mismatch yields false or a
 * null, empty or zero value.
 */
#include "KVJsonValue.h"

namespace TQ {

bool KVJsonValue::Set(const std::string& name, KVJsonValue value) {
    if (json_.is_null())
        json_ = nlohmann::json::object();
    if (!json_.is_object())
        return false;
    // Replaces a member that already has this name.
    json_[name] = std::move(value.json_);
    return true;
}

bool KVJsonValue::Has(const std::string& name) const {
    return json_.is_object() && json_.contains(name);
}

KVJsonValue KVJsonValue::Get(const std::string& name) const {
    if (!json_.is_object())
        return {};
    auto it = json_.find(name);
    // The result is a copy; changing it leaves this object as it was.
    return it == json_.end() ? KVJsonValue() : KVJsonValue(*it);
}

bool KVJsonValue::Append(KVJsonValue value) {
    if (json_.is_null())
        json_ = nlohmann::json::array();
    if (!json_.is_array())
        return false;
    json_.push_back(std::move(value.json_));
    return true;
}

KVJsonValue KVJsonValue::At(std::size_t index) const {
    // The index is checked here because operator[] on a const array does not do it.
    if (!json_.is_array() || index >= json_.size())
        return {};
    return KVJsonValue(json_[index]);
}

std::string KVJsonValue::AsString() const {
    return json_.is_string() ? json_.get<std::string>() : std::string();
}

std::int64_t KVJsonValue::AsInt() const {
    return json_.is_number_integer() ? json_.get<std::int64_t>() : 0;
}

}  // namespace TQ
