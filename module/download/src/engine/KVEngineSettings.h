// The engine session's settings: the program's own pack and the by-name override text.
#pragma once

#include <string>

#include <libtorrent/settings_pack.hpp>

namespace TQ {

// The pack a new session starts with, in the order the settings are applied, followed by the
// plain-handshake policy.
lt::settings_pack MakeSessionSettings(const std::string& soft_version, int first_port,
                                      int last_port);

// Applies "name=value,name=value" to pack. A piece without '=' continues the previous string
// value (listen_interfaces lists carry commas). False, with a message, on an unknown name or a
// value that does not fit the setting's type; pack is then left unchanged.
bool ApplyEngineSettingsText(lt::settings_pack& pack, const std::string& text, std::string& error);

}  // namespace TQ
