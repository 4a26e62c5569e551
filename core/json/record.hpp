#pragma once
// The shape of a JSON record: its keys in declaration order, which the
// reader matches and the writer lays out, so the two cannot drift apart.

#include <span>
#include <string_view>

namespace kestro::core::json {

// One key of a record, in declaration order.
struct Field {
    std::string_view name;
    bool default_in_object = false;  // may be left out of the object form
    bool default_in_array = false;   // may be left off the end of the array form
};

// A record: its fields and how errors name it ("struct Group", and for the
// array form "struct Group with 5 elements").
struct RecordShape {
    std::string_view expecting;
    std::string_view array_expecting;
    std::span<const Field> fields;
};

}  // namespace kestro::core::json
