// The node and message record readers (the members of insert_node, update_message and the
// like) and the reader of a stored input-id list: a record they accept writes out as JSON
// that reads back to the same record.
#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_writer.hpp"
#include "fuzz/fuzz_check.hpp"
#include "store/record_members.hpp"
#include "store/records.hpp"
#include "store/rows.hpp"
#include "store/store_routines.hpp"

namespace {

using talvo::Json;

template <class Record>
std::string written(const Record& record) {
  std::string out;
  if constexpr (std::is_same_v<Record, talvo::Node>) {
    talvo::append_node(out, record);
  } else {
    talvo::write_message(out, record);
  }
  return out;
}

template <class Record>
void round_trip(const Json& value, std::expected<std::any, std::string> (*reader)(const Json&)) {
  const auto first = reader(value);
  if (!first) {
    FUZZ_CHECK(!first.error().empty());
    return;
  }
  const std::string text = written(std::any_cast<const Record&>(*first));
  const auto reparsed = talvo::parse_json(text);
  FUZZ_CHECK(reparsed.has_value());
  const auto second = reader(*reparsed);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(written(std::any_cast<const Record&>(*second)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char which = static_cast<char>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (which == 'i') {
    // The stored input_node_ids column.
    const auto ids = talvo::parse_node_ids(text);
    if (ids) {
      const auto again = talvo::parse_node_ids(talvo::json_text_list(*ids));
      FUZZ_CHECK(again.has_value() && *again == *ids);
    }
    return 0;
  }
  const auto value = talvo::parse_json(text);
  if (!value) return 0;
  if (which == 'n') {
    round_trip<talvo::Node>(*value, talvo::read_node_member);
  } else {
    round_trip<talvo::Message>(*value, talvo::read_message_member);
  }
  return 0;
}
