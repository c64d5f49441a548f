// Records that read their JSON object member by member, each member through the record's own
// readMember, so that a document and a streaming reader read them the same way.
#pragma once

#include <nlohmann/json.hpp>

namespace wire {

// A default record for a value that is no object.
template<typename Record>
Record readMembers(const nlohmann::json &object)
{
    Record record;
    if (object.is_object()) {
        for (auto it = object.begin(); it != object.end(); ++it)
            record.readMember(it.key(), it.value());
    }
    return record;
}

} // namespace wire
