// Decoding of the JSON that `smartctl --json -x` prints into the SMART record.
// The record's fields carry smartctl's keys (see data.h), so the decoder only
// binds keys to fields; it does not judge smartctl's answer (that is the
// smartctl companion's job) and it is also used to re-read a saved report's
// stored smartctl text.
#pragma once

#include <string_view>

#include "base/error.h"
#include "smart/data.h"

namespace platterly::smart {

// Decodes smartctl's JSON into a new record, the way Go's encoding/json would:
// keys match the record's keys regardless of ASCII case (an exact match wins),
// unknown keys are ignored, null leaves a field as it is (an optional field
// becomes absent), and when a key occurs twice the later one wins. Invalid
// UTF-8 bytes inside the text become U+FFFD instead of failing the parse.
//
// Integers that do not fit a signed 64-bit field saturate (the numbers come
// from devices); a fractional number, a string where a number belongs, or any
// other type mismatch is an error: "cannot unmarshal <json type> into field
// <key path> of type <type>". A syntax error reads as nlohmann-json reports it
// ("parse error at line 1, column 1: ...").
//
// Only the keyed fields are filled; Source, Raw and SmartctlJSON stay empty.
base::Result<Data> DecodeSmartctlJSON(std::string_view json);

}  // namespace platterly::smart
