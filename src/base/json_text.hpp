#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_error.hpp"

namespace talvo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON document; failures carry a reader message and the line and column reached.
Result<Json> parse_json(std::string_view text);

// Parses a document whose top level must be an object with no key given twice, with no
// byte-order mark in front and nothing but white space around it. Used for small files
// the program reads at start (config.json, ota.json).
Result<Json> parse_strict_object(std::string_view text);

// Compact JSON text, escaping only what JSON requires; invalid UTF-8 is replaced, never thrown.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

// How the argument reader names a value it did not expect: "integer `5`", "floating point `60.0`",
// "string \"x\"", "null", "boolean `true`", "sequence", "map".
std::string describe_unexpected(const Json& value);

// Shortest decimal text that reads back as the same double, with ".0" added when integral.
std::string float_text(double value);

}  // namespace talvo
