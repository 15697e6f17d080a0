#include "ota/ota_records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/strict_json.hpp"
#include "base/json_writer.hpp"
#include "base/durable_file.hpp"

namespace talvo {

namespace {

constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();

AppError fault(std::string message) { return AppError(JsonFailure{std::move(message)}); }

// The document's top-level object, read with the shared strict reader.
Result<Json> strict_document(std::string_view text, std::string_view repeatable_member) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(fault("expected value at line 1 column 1"));
  auto value = TRY(parse_json_no_duplicates(text, repeatable_member));
  if (!value.is_object())
    return std::unexpected(fault("invalid type: " + describe_unexpected(value) + ", expected a map"));
  return value;
}

Result<const Json*> member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fault(std::string("missing field `") + key + "`"));
  return &*it;
}

Result<std::string> text_member(const Json& object, const char* key, std::optional<std::string> fallback = {}) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (fallback) return *fallback;
    return std::unexpected(fault(std::string("missing field `") + key + "`"));
  }
  if (!it->is_string()) {
    return std::unexpected(
        fault("invalid type: " + describe_unexpected(*it) + ", expected a string for `" + key + "`"));
  }
  return it->get<std::string>();
}

Result<std::uint64_t> uint_member(const Json& object, const char* key, std::uint64_t max) {
  const Json* value = TRY(member(object, key));
  if (auto n = json_uint(*value, max)) return *n;
  return std::unexpected(fault("invalid value: " + describe_unexpected(*value) + ", expected " +
                               (max == kU32 ? "u32" : "u64") + " for `" + key + "`"));
}

Result<Bundle> read_bundle(const Json& value) {
  if (!value.is_object()) return std::unexpected(fault("expected a bundle"));
  Bundle bundle;
  auto build = uint_member(value, "build", kU64);
  auto abi = uint_member(value, "abi", kU32);
  auto embedded_build = uint_member(value, "embedded_build", kU64);
  auto version = text_member(value, "version");
  auto notes = text_member(value, "notes");
  auto files = member(value, "files");
  if (!build || !abi || !embedded_build || !version || !notes || !files || !(*files)->is_object()) {
    return std::unexpected(fault("bad bundle"));
  }
  bundle.build = *build;
  bundle.abi = static_cast<std::uint32_t>(*abi);
  bundle.embedded_build = *embedded_build;
  bundle.version = std::move(*version);
  bundle.notes = std::move(*notes);
  for (const auto& [path, hash] : (*files)->items()) {
    // A hash names a file in the store: only a plain digest may.
    if (!hash.is_string() || !is_sha256_hex(hash.get_ref<const std::string&>()))
      return std::unexpected(fault("bad hash"));
    bundle.files[path] = hash.get<std::string>();
  }
  return bundle;
}

Result<std::optional<Bundle>> read_slot(const Json& state, const char* key) {
  const auto it = state.find(key);
  if (it == state.end() || it->is_null()) return std::optional<Bundle>();
  return std::optional<Bundle>(TRY(read_bundle(*it)));
}

void write_bundle(std::string& out, std::string_view key, const std::optional<Bundle>& slot) {
  append_json_string(out, key);
  out += ':';
  if (!slot) {
    out += "null";
    return;
  }
  out += "{\"build\":" + std::to_string(slot->build) + ",\"abi\":" + std::to_string(slot->abi) +
         ",\"embedded_build\":" + std::to_string(slot->embedded_build) + ",\"version\":";
  append_json_string(out, slot->version);
  out += ",\"notes\":";
  append_json_string(out, slot->notes);
  out += ",\"files\":{";
  bool first = true;
  for (const auto& [path, hash] : slot->files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path);
    out += ':';
    append_json_string(out, hash);
  }
  out += "}}";
}

}  // namespace

Result<Feed> read_feed(std::string_view text) {
  const Json value = TRY(strict_document(text, {}));
  auto manifest = TRY(text_member(value, "manifest"));
  auto signature = TRY(text_member(value, "signature"));
  return Feed{std::move(manifest), std::move(signature)};
}

Result<Manifest> read_manifest(std::string_view text) {
  const Json value = TRY(strict_document(text, "files"));
  Manifest manifest;
  manifest.build = TRY(uint_member(value, "build", kU64));
  manifest.abi = static_cast<std::uint32_t>(TRY(uint_member(value, "abi", kU32)));
  manifest.version = TRY(text_member(value, "version", std::string()));
  manifest.notes = TRY(text_member(value, "notes", std::string()));
  manifest.base = TRY(text_member(value, "base"));
  const Json* files = TRY(member(value, "files"));
  if (!files->is_object()) {
    return std::unexpected(fault("invalid type: " + describe_unexpected(*files) + ", expected a map for `files`"));
  }
  for (const auto& [path, entry] : files->items()) {
    if (!entry.is_object())
      return std::unexpected(fault("invalid type: " + describe_unexpected(entry) + ", expected a file entry"));
    auto sha256 = TRY(text_member(entry, "sha256"));
    const auto size = TRY(uint_member(entry, "size", kU64));
    manifest.files[path] = FileEntry{std::move(sha256), size};
  }
  return manifest;
}

Result<InstallerOffer> read_installer_offer(std::string_view text) {
  const Json value = TRY(strict_document(text, {}));
  InstallerOffer offer;
  for (auto [key, target] :
       {std::pair{"version", &offer.version}, {"url", &offer.url}, {"signature", &offer.signature}}) {
    *target = TRY(text_member(value, key));
  }
  // Notes are optional; a null stands for none.
  if (const auto notes = value.find("notes"); notes != value.end() && !notes->is_null()) {
    offer.notes = TRY(text_member(value, "notes"));
  }
  return offer;
}

std::optional<OtaState> read_ota_state(std::string_view text) {
  auto value = strict_document(text, "files");
  if (!value) return std::nullopt;
  OtaState state;
  auto active = read_slot(*value, "active");
  auto previous = read_slot(*value, "previous");
  auto staged = read_slot(*value, "staged");
  if (!active || !previous || !staged) return std::nullopt;
  const auto trial = value->find("trial");
  const auto tried = value->find("tried");
  if (trial == value->end() || !trial->is_boolean() || tried == value->end() || !tried->is_boolean())
    return std::nullopt;
  if (value->contains("rejected")) {
    auto rejected = json_uint(value->at("rejected"), kU64);
    if (!rejected) return std::nullopt;
    state.rejected = *rejected;
  }
  state.active = std::move(*active);
  state.previous = std::move(*previous);
  state.staged = std::move(*staged);
  state.trial = trial->get<bool>();
  state.tried = tried->get<bool>();
  return state;
}

std::string ota_state_text(const OtaState& state) {
  std::string out = "{";
  write_bundle(out, "active", state.active);
  out += ',';
  write_bundle(out, "previous", state.previous);
  out += ',';
  write_bundle(out, "staged", state.staged);
  out += std::string(",\"trial\":") + (state.trial ? "true" : "false");
  out += std::string(",\"tried\":") + (state.tried ? "true" : "false");
  out += ",\"rejected\":" + std::to_string(state.rejected) + "}";
  return out;
}

OtaState load_ota_state_file(const std::filesystem::path& folder) {
  std::ifstream in(folder / "state.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  if (!(text << in.rdbuf())) return {};
  return read_ota_state(text.str()).value_or(OtaState{});
}

void save_ota_state(const std::filesystem::path& folder, const OtaState& state) {
  const std::string text = ota_state_text(state);
  const auto temp = folder / "state.json.tmp";
  {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return;
    std::size_t written = 0;
    while (written < text.size()) {
      const auto n = ::write(fd.get(), text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the name does, so a crash keeps one complete file.
    if (::fsync(fd.get()) != 0) return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, folder / "state.json", ec);
  if (ec) return;
  (void)sync_folder(folder);
}

}  // namespace talvo
