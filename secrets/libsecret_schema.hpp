#pragma once

// Our entries' schema in the Secret Service: its name and attribute names,
// and the one way to write a libsecret schema (every reserved field zero).

#include <libsecret/secret.h>

#include <cstddef>
#include <initializer_list>

namespace orvane::secrets {

inline constexpr const char* profile_schema_name = "com.dravik.orvane.Profile";
inline constexpr const char* profile_attribute = "profile";
inline constexpr const char* host_attribute = "host";
inline constexpr const char* port_attribute = "port";
inline constexpr const char* user_attribute = "user";
inline constexpr const char* protocol_attribute = "protocol";

inline SecretSchema schema_of(const char* name,
                              std::initializer_list<SecretSchemaAttribute> attributes) {
    SecretSchema schema{};
    schema.name = name;
    schema.flags = SECRET_SCHEMA_NONE;
    std::size_t index = 0;
    for (const SecretSchemaAttribute& attribute : attributes) {
        schema.attributes[index++] = attribute;
    }
    return schema;
}

// Profile id, host, port, user and protocol; libsecret adds "xdg:schema",
// so a search under it sees our entries only.
inline const SecretSchema& profile_schema() {
    static const SecretSchema schema =
        schema_of(profile_schema_name, {
                                           {profile_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {host_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {port_attribute, SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                           {user_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {protocol_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       });
    return schema;
}

}  // namespace orvane::secrets
