#include "artifacts/file_type.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace talvo {

namespace {

using namespace std::string_view_literals;

bool at(std::string_view b, std::size_t offset, std::string_view magic) {
  return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
}

std::uint8_t u8(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

std::uint32_t u32le(std::string_view b, std::size_t i) {
  return u8(b, i) | (u8(b, i + 1) << 8) | (u8(b, i + 2) << 16) | (static_cast<std::uint32_t>(u8(b, i + 3)) << 24);
}

// The major brand of an ISO base media file, or empty.
std::string_view ftyp_brand(std::string_view b) { return at(b, 4, "ftyp") && b.size() >= 12 ? b.substr(8, 4) : ""; }

bool brand_in(std::string_view b, std::initializer_list<std::string_view> brands) {
  const std::string_view brand = ftyp_brand(b);
  return !brand.empty() && std::find(brands.begin(), brands.end(), brand) != brands.end();
}

bool contains(std::string_view b, std::string_view needle, std::size_t within) {
  return b.substr(0, within).find(needle) != std::string_view::npos;
}

bool is_zip(std::string_view b) { return at(b, 0, "PK\x03\x04"sv); }

// Zip containers that announce their type in a first, stored "mimetype" entry.
bool zip_mimetype(std::string_view b, std::string_view mime) {
  return is_zip(b) && at(b, 30, "mimetype") && at(b, 38, mime);
}

bool pe_image(std::string_view b, bool want_dll) {
  if (!at(b, 0, "MZ") || b.size() < 0x40) return false;
  const std::uint32_t pe = u32le(b, 0x3c);
  if (pe > b.size() || b.size() - pe < 24 || !at(b, pe, "PE\0\0"sv)) return !want_dll;
  const bool dll = (u8(b, pe + 23) & 0x20) != 0;
  return dll == want_dll;
}

bool coff_object(std::string_view b) {
  if (b.size() < 20) return false;
  const std::uint16_t machine = static_cast<std::uint16_t>(u8(b, 0) | (u8(b, 1) << 8));
  const std::uint16_t sections = static_cast<std::uint16_t>(u8(b, 2) | (u8(b, 3) << 8));
  const std::uint16_t optional_header = static_cast<std::uint16_t>(u8(b, 16) | (u8(b, 17) << 8));
  return (machine == 0x014c || machine == 0x8664 || machine == 0xaa64) && sections > 0 && sections < 96 &&
         optional_header == 0;
}

bool mp3_frame(std::string_view b) {
  if (at(b, 0, "ID3")) return true;
  // Frame sync, then MPEG layer III.
  return b.size() >= 2 && u8(b, 0) == 0xff && (u8(b, 1) & 0xe0) == 0xe0 && ((u8(b, 1) >> 1) & 0x3) == 0x1;
}

bool aac_adts(std::string_view b) {
  return b.size() >= 2 && u8(b, 0) == 0xff && (u8(b, 1) == 0xf1 || u8(b, 1) == 0xf9);
}

bool html_start(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const std::string_view tag : kTags) {
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      char c = b[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == tag[k];
    }
    const char after = b[i + tag.size()];
    if (same && (after == ' ' || after == '>')) return true;
  }
  return false;
}

struct Matcher {
  FileType type;
  bool (*matches)(std::string_view);
};

constexpr Matcher kMatchers[] = {
    // Executables and binaries.
    {{"application/wasm", "wasm"}, [](std::string_view b) { return at(b, 0, "\0asm\x01\0\0\0"sv); }},
    {{"application/x-executable", "elf"},
     [](std::string_view b) {
       return at(b, 0,
                 "\x7f"
                 "ELF"sv);
     }},
    {{"application/vnd.microsoft.portable-executable", "dll"}, [](std::string_view b) { return pe_image(b, true); }},
    {{"application/vnd.microsoft.portable-executable", "exe"}, [](std::string_view b) { return pe_image(b, false); }},
    {{"application/java-vm", "class"}, [](std::string_view b) { return at(b, 0, "\xca\xfe\xba\xbe"sv); }},
    {{"application/llvm", "bc"}, [](std::string_view b) { return at(b, 0, "BC\xc0\xde"sv); }},
    {{"application/x-mach-binary", "mach"},
     [](std::string_view b) {
       return at(b, 0, "\xfe\xed\xfa\xce"sv) || at(b, 0, "\xfe\xed\xfa\xcf"sv) || at(b, 0, "\xce\xfa\xed\xfe"sv) ||
              at(b, 0, "\xcf\xfa\xed\xfe"sv);
     }},
    {{"application/vnd.android.dex", "dex"}, [](std::string_view b) { return at(b, 0, "dex\n"sv) && b.size() > 36; }},
    {{"application/vnd.android.dey", "dey"}, [](std::string_view b) { return at(b, 0, "dey\n"sv) && b.size() > 100; }},
    {{"application/x-x509-ca-cert", "der"},
     [](std::string_view b) { return at(b, 0, "\x30\x82"sv) && b.size() > 100; }},
    {{"application/x-executable", "obj"}, coff_object},
    // Electronic books.
    {{"application/epub+zip", "epub"}, [](std::string_view b) { return zip_mimetype(b, "application/epub+zip"); }},
    {{"application/x-mobipocket-ebook", "mobi"}, [](std::string_view b) { return at(b, 60, "BOOKMOBI"); }},
    // Images.
    {{"image/jpeg", "jpg"}, [](std::string_view b) { return at(b, 0, "\xff\xd8\xff"sv); }},
    {{"image/jp2", "jp2"}, [](std::string_view b) { return at(b, 0, "\0\0\0\x0cjP  \r\n\x87\n"sv); }},
    {{"image/png", "png"}, [](std::string_view b) { return at(b, 0, "\x89PNG"sv); }},
    {{"image/gif", "gif"}, [](std::string_view b) { return at(b, 0, "GIF8"); }},
    {{"image/webp", "webp"}, [](std::string_view b) { return at(b, 0, "RIFF") && at(b, 8, "WEBP"); }},
    {{"image/x-canon-cr2", "cr2"},
     [](std::string_view b) { return (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) && at(b, 8, "CR"); }},
    {{"image/tiff", "tif"}, [](std::string_view b) { return at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv); }},
    {{"image/bmp", "bmp"}, [](std::string_view b) { return at(b, 0, "BM") && b.size() > 14; }},
    {{"image/vnd.ms-photo", "jxr"}, [](std::string_view b) { return at(b, 0, "II\xbc"sv); }},
    {{"image/vnd.adobe.photoshop", "psd"}, [](std::string_view b) { return at(b, 0, "8BPS"); }},
    {{"image/vnd.microsoft.icon", "ico"}, [](std::string_view b) { return at(b, 0, "\0\0\x01\0"sv); }},
    {{"image/heif", "heif"},
     [](std::string_view b) {
       return brand_in(b, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"});
     }},
    {{"image/avif", "avif"},
     [](std::string_view b) {
       return brand_in(b, {"avif", "avis"});
     }},
    {{"image/jxl", "jxl"},
     [](std::string_view b) { return at(b, 0, "\xff\x0a"sv) || at(b, 0, "\0\0\0\x0cJXL \r\n\x87\n"sv); }},
    {{"image/openraster", "ora"}, [](std::string_view b) { return zip_mimetype(b, "image/openraster"); }},
    {{"image/vnd.djvu", "djvu"}, [](std::string_view b) { return at(b, 0, "AT&TFORM") && at(b, 12, "DJV"); }},
    // Videos.
    {{"video/mp4", "mp4"},
     [](std::string_view b) {
       return brand_in(b,
                       {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41", "mp42", "mp4v",
                        "mp71", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS", "NDXC", "NDXH", "NDXM", "NDXP",
                        "NDXS", "F4V ", "F4P ", "3gp4", "3gp5", "3gp6", "3gs7", "3ge6", "3ge7", "3gg6", "XAVC"});
     }},
    {{"video/x-m4v", "m4v"},
     [](std::string_view b) {
       return brand_in(b, {"M4V ", "M4VH", "M4VP"});
     }},
    {{"video/x-matroska", "mkv"},
     [](std::string_view b) { return at(b, 0, "\x1a\x45\xdf\xa3"sv) && contains(b, "matroska", 4096); }},
    {{"video/webm", "webm"},
     [](std::string_view b) { return at(b, 0, "\x1a\x45\xdf\xa3"sv) && contains(b, "webm", 4096); }},
    {{"video/quicktime", "mov"},
     [](std::string_view b) {
       return brand_in(b, {"qt  "}) || at(b, 4, "moov") || at(b, 4, "mdat") || at(b, 4, "wide") ||
              (at(b, 4, "free") && b.size() >= 8);
     }},
    {{"video/x-msvideo", "avi"}, [](std::string_view b) { return at(b, 0, "RIFF") && at(b, 8, "AVI "); }},
    {{"video/x-ms-wmv", "wmv"},
     [](std::string_view b) { return at(b, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9"sv); }},
    {{"video/mpeg", "mpg"},
     [](std::string_view b) { return at(b, 0, "\0\0\x01\xba"sv) || at(b, 0, "\0\0\x01\xb3"sv); }},
    {{"video/x-flv", "flv"}, [](std::string_view b) { return at(b, 0, "FLV\x01"sv); }},
    // Sounds.
    {{"audio/midi", "midi"}, [](std::string_view b) { return at(b, 0, "MThd"); }},
    {{"audio/mpeg", "mp3"}, mp3_frame},
    {{"audio/m4a", "m4a"},
     [](std::string_view b) {
       return brand_in(b, {"M4A ", "M4B ", "M4P "});
     }},
    {{"audio/opus", "opus"}, [](std::string_view b) { return at(b, 0, "OggS") && at(b, 28, "OpusHead"); }},
    {{"audio/ogg", "ogg"}, [](std::string_view b) { return at(b, 0, "OggS"); }},
    {{"audio/x-flac", "flac"}, [](std::string_view b) { return at(b, 0, "fLaC"); }},
    {{"audio/x-wav", "wav"}, [](std::string_view b) { return at(b, 0, "RIFF") && at(b, 8, "WAVE"); }},
    {{"audio/amr", "amr"}, [](std::string_view b) { return at(b, 0, "#!AMR\n"); }},
    {{"audio/aac", "aac"}, aac_adts},
    {{"audio/x-aiff", "aiff"},
     [](std::string_view b) { return at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC")); }},
    {{"audio/x-dsf", "dsf"}, [](std::string_view b) { return at(b, 0, "DSD "); }},
    {{"audio/x-ape", "ape"}, [](std::string_view b) { return at(b, 0, "MAC "); }},
    // Fonts.
    {{"application/font-woff", "woff"}, [](std::string_view b) { return at(b, 0, "wOFF"); }},
    {{"application/font-woff", "woff2"}, [](std::string_view b) { return at(b, 0, "wOF2"); }},
    {{"application/font-sfnt", "ttf"}, [](std::string_view b) { return at(b, 0, "\0\x01\0\0\0"sv); }},
    {{"application/font-sfnt", "otf"}, [](std::string_view b) { return at(b, 0, "OTTO\0"sv); }},
    {{"application/vnd.ms-fontobject", "eot"}, [](std::string_view b) { return at(b, 34, "LP") && b.size() > 36; }},
    // Office documents.
    {{"application/msword", "doc"}, [](std::string_view b) { return at(b, 0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv); }},
    {{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
     [](std::string_view b) { return is_zip(b) && contains(b, "word/", kSniffWindow); }},
    {{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
     [](std::string_view b) { return is_zip(b) && contains(b, "xl/", kSniffWindow); }},
    {{"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
     [](std::string_view b) { return is_zip(b) && contains(b, "ppt/", kSniffWindow); }},
    {{"application/vnd.oasis.opendocument.text", "odt"},
     [](std::string_view b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"); }},
    {{"application/vnd.oasis.opendocument.spreadsheet", "ods"},
     [](std::string_view b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {{"application/vnd.oasis.opendocument.presentation", "odp"},
     [](std::string_view b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }},
    {{"application/pdf", "pdf"}, [](std::string_view b) { return at(b, 0, "%PDF"); }},
    {{"application/rtf", "rtf"}, [](std::string_view b) { return at(b, 0, "{\\rtf"); }},
    // Archives.
    {{"application/zip", "zip"},
     [](std::string_view b) { return is_zip(b) || at(b, 0, "PK\x05\x06"sv) || at(b, 0, "PK\x07\x08"sv); }},
    {{"application/x-tar", "tar"}, [](std::string_view b) { return at(b, 257, "ustar"); }},
    {{"application/vnd.rar", "rar"}, [](std::string_view b) { return at(b, 0, "Rar!\x1a\x07"sv); }},
    {{"application/gzip", "gz"}, [](std::string_view b) { return at(b, 0, "\x1f\x8b\x08"sv); }},
    {{"application/x-bzip2", "bz2"}, [](std::string_view b) { return at(b, 0, "BZh"); }},
    {{"application/x-7z-compressed", "7z"}, [](std::string_view b) { return at(b, 0, "7z\xbc\xaf\x27\x1c"sv); }},
    {{"application/x-xz", "xz"},
     [](std::string_view b) {
       return at(b, 0,
                 "\xfd"
                 "7zXZ\0"sv);
     }},
    {{"application/zstd", "zst"}, [](std::string_view b) { return at(b, 0, "\x28\xb5\x2f\xfd"sv); }},
    {{"application/x-lz4", "lz4"}, [](std::string_view b) { return at(b, 0, "\x04\x22\x4d\x18"sv); }},
    {{"application/x-lzip", "lz"}, [](std::string_view b) { return at(b, 0, "LZIP"); }},
    {{"application/x-compress", "Z"},
     [](std::string_view b) { return at(b, 0, "\x1f\xa0"sv) || at(b, 0, "\x1f\x9d"sv); }},
    {{"application/vnd.ms-cab-compressed", "cab"},
     [](std::string_view b) { return at(b, 0, "MSCF") || at(b, 0, "ISc("); }},
    {{"application/vnd.debian.binary-package", "deb"},
     [](std::string_view b) { return at(b, 0, "!<arch>\ndebian-binary"); }},
    {{"application/x-unix-archive", "ar"}, [](std::string_view b) { return at(b, 0, "!<arch>\n"); }},
    {{"application/x-rpm", "rpm"}, [](std::string_view b) { return at(b, 0, "\xed\xab\xee\xdb"sv) && b.size() > 96; }},
    {{"application/x-cpio", "cpio"},
     [](std::string_view
            b) { return at(b, 0, "070707") || at(b, 0, "070701") || at(b, 0, "070702") || at(b, 0, "\xc7\x71"sv); }},
    {{"application/vnd.sqlite3", "sqlite"}, [](std::string_view b) { return at(b, 0, "SQLite format 3\0"sv); }},
    {{"application/x-nintendo-nes-rom", "nes"}, [](std::string_view b) { return at(b, 0, "NES\x1a"sv); }},
    {{"application/x-google-chrome-extension", "crx"}, [](std::string_view b) { return at(b, 0, "Cr24"); }},
    {{"application/x-shockwave-flash", "swf"}, [](std::string_view b) { return (at(b, 0, "CWS") || at(b, 0, "FWS")); }},
    {{"application/postscript", "ps"}, [](std::string_view b) { return at(b, 0, "%!"); }},
    {{"application/x-iso9660-image", "iso"}, [](std::string_view b) { return at(b, 0x8001, "CD001"); }},
    {{"application/vnd.tcpdump.pcap", "pcap"},
     [](std::string_view b) { return at(b, 0, "\xd4\xc3\xb2\xa1"sv) || at(b, 0, "\xa1\xb2\xc3\xd4"sv); }},
    {{"application/vnd.apache.parquet", "parquet"}, [](std::string_view b) { return at(b, 0, "PAR1"); }},
    {{"application/x-ole-storage", "msi"}, [](std::string_view b) { return at(b, 0, "\xd0\xcf\x11\xe0"sv); }},
    {{"application/x-apple-diskimage", "dmg"},
     [](std::string_view b) { return at(b, 0, "\x78\x01\x73\x0d\x62\x62\x60"sv); }},
    {{"application/x-lzh-compressed", "lzh"}, [](std::string_view b) { return at(b, 2, "-lh") || at(b, 2, "-lz"); }},
    // Text.
    {{"text/html", "html"}, html_start},
    {{"text/xml", "xml"}, [](std::string_view b) { return at(b, 0, "<?xml") || at(b, 0, "\xef\xbb\xbf<?xml"sv); }},
    {{"text/x-shellscript", "sh"}, [](std::string_view b) { return at(b, 0, "#!"); }},
};

// Extensions whose usual type is known; fbx, ply and the usd family have none.
constexpr std::pair<std::string_view, std::string_view> kMimeByExtension[] = {
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"3mf", "model/3mf"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"abw", "application/x-abiword"},
    {"ac3", "audio/ac3"},
    {"ai", "application/postscript"},
    {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"amr", "audio/amr"},
    {"apng", "image/apng"},
    {"arc", "application/x-freearc"},
    {"asf", "video/x-ms-asf"},
    {"asm", "text/x-asm"},
    {"ass", "text/x-ssa"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"azw", "application/vnd.amazon.ebook"},
    {"bat", "application/x-msdownload"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz", "application/x-bzip"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"caf", "audio/x-caf"},
    {"cc", "text/x-c"},
    {"cda", "application/x-cdf"},
    {"cer", "application/pkix-cert"},
    {"cfg", "text/plain"},
    {"class", "application/java-vm"},
    {"conf", "text/plain"},
    {"cpp", "text/x-c"},
    {"cr2", "image/x-canon-cr2"},
    {"crt", "application/x-x509-ca-cert"},
    {"cs", "text/plain"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"cxx", "text/x-c"},
    {"dae", "model/vnd.collada+xml"},
    {"dart", "application/vnd.dart"},
    {"deb", "application/x-debian-package"},
    {"der", "application/x-x509-ca-cert"},
    {"diff", "text/x-diff"},
    {"djvu", "image/vnd.djvu"},
    {"dll", "application/x-msdownload"},
    {"dmg", "application/x-apple-diskimage"},
    {"dng", "image/x-adobe-dng"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroenabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dsf", "audio/x-dsf"},
    {"dtd", "application/xml-dtd"},
    {"dv", "video/x-dv"},
    {"dwg", "image/vnd.dwg"},
    {"dxf", "image/vnd.dxf"},
    {"ear", "application/java-archive"},
    {"eml", "message/rfc822"},
    {"eot", "application/vnd.ms-fontobject"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"exe", "application/x-msdownload"},
    {"exr", "image/x-exr"},
    {"f4v", "video/x-f4v"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"go", "text/x-go"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"h264", "video/h264"},
    {"hdr", "image/vnd.radiance"},
    {"heic", "image/heic"},
    {"heics", "image/heic-sequence"},
    {"heif", "image/heif"},
    {"heifs", "image/heif-sequence"},
    {"hh", "text/x-c"},
    {"hpp", "text/x-c"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"iges", "model/iges"},
    {"igs", "model/iges"},
    {"ini", "text/plain"},
    {"iso", "application/x-iso9660-image"},
    {"jar", "application/java-archive"},
    {"java", "text/x-java-source"},
    {"jfif", "image/jpeg"},
    {"jp2", "image/jp2"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"jpm", "image/jpm"},
    {"jpx", "image/jpx"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"jsx", "text/jsx"},
    {"jxl", "image/jxl"},
    {"jxr", "image/jxr"},
    {"key", "application/x-iwork-keynote-sffkey"},
    {"kml", "application/vnd.google-earth.kml+xml"},
    {"kmz", "application/vnd.google-earth.kmz"},
    {"ktx", "image/ktx"},
    {"ktx2", "image/ktx2"},
    {"less", "text/less"},
    {"log", "text/plain"},
    {"lua", "text/x-lua"},
    {"m1v", "video/mpeg"},
    {"m2a", "audio/mpeg"},
    {"m2t", "video/mp2t"},
    {"m2ts", "video/mp2t"},
    {"m2v", "video/mpeg"},
    {"m3a", "audio/mpeg"},
    {"m3u", "audio/x-mpegurl"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/m4a"},
    {"m4b", "audio/mp4"},
    {"m4p", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"man", "text/troff"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mdx", "text/mdx"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "application/javascript"},
    {"mk3d", "video/x-matroska"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-matroska"},
    {"mobi", "application/x-mobipocket-ebook"},
    {"mov", "video/quicktime"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mp4a", "audio/mp4"},
    {"mp4v", "video/mp4"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpg4", "video/mp4"},
    {"mpga", "audio/mpeg"},
    {"msg", "application/vnd.ms-outlook"},
    {"msh", "model/mesh"},
    {"msi", "application/x-msdownload"},
    {"mts", "video/mp2t"},
    {"mtl", "model/mtl"},
    {"mxf", "application/mxf"},
    {"numbers", "application/x-iwork-numbers-sffnumbers"},
    {"obj", "application/x-tgif"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"ogx", "application/ogg"},
    {"opus", "audio/ogg"},
    {"ora", "image/openraster"},
    {"otf", "font/otf"},
    {"pages", "application/x-iwork-pages-sffpages"},
    {"pbm", "image/x-portable-bitmap"},
    {"pcm", "audio/pcm"},
    {"pct", "image/x-pict"},
    {"pcx", "image/x-pcx"},
    {"pdf", "application/pdf"},
    {"pgm", "image/x-portable-graymap"},
    {"php", "application/x-httpd-php"},
    {"pic", "image/x-pict"},
    {"pl", "text/x-perl"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/x-python"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"rar", "application/vnd.rar"},
    {"raw", "image/x-panasonic-raw"},
    {"rb", "text/x-ruby"},
    {"rm", "application/vnd.rn-realmedia"},
    {"rmvb", "application/vnd.rn-realmedia-vbr"},
    {"rpm", "application/x-rpm"},
    {"rs", "text/x-rust"},
    {"rss", "application/rss+xml"},
    {"rst", "text/prs.fallenstein.rst"},
    {"rtf", "application/rtf"},
    {"sass", "text/x-sass"},
    {"scss", "text/x-scss"},
    {"sgi", "image/sgi"},
    {"sh", "application/x-sh"},
    {"snd", "audio/basic"},
    {"spx", "audio/ogg"},
    {"sql", "application/sql"},
    {"srt", "application/x-subrip"},
    {"ssa", "text/x-ssa"},
    {"stl", "application/vnd.ms-pki.stl"},
    {"step", "model/step"},
    {"stp", "model/step"},
    {"sub", "text/vnd.dvb.subtitle"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"swift", "text/x-swift"},
    {"tar", "application/x-tar"},
    {"tga", "image/x-tga"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ts", "video/vnd.dlna.mpeg-tts"},
    {"tsv", "text/tab-separated-values"},
    {"tsx", "text/tsx"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"vob", "video/x-ms-vob"},
    {"vrml", "model/vrml"},
    {"vtt", "text/vtt"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"wave", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"wm", "video/x-ms-wm"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wrl", "model/vrml"},
    {"x3d", "model/x3d+xml"},
    {"xcf", "image/x-xcf"},
    {"xht", "application/xhtml+xml"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroenabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"xsl", "text/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "text/yaml"},
    {"yml", "text/yaml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
};

}  // namespace

std::optional<FileType> sniff_file_type(std::string_view head) {
  head = head.substr(0, kSniffWindow);
  for (const Matcher& matcher : kMatchers) {
    if (matcher.matches(head)) return matcher.type;
  }
  return std::nullopt;
}

std::optional<std::string_view> mime_for_extension(std::string_view extension) {
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string, std::string_view>();
    for (const auto& [ext, mime] : kMimeByExtension) map->emplace(std::string(ext), mime);
    return map;
  }();
  std::string key(extension);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto found = table->find(key);
  if (found == table->end()) return std::nullopt;
  return found->second;
}

}  // namespace talvo
