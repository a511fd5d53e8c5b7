/*
 * Turns a file name into a media type by taking the text after its last dot, lowering its case and
 * searching a constant table for it. The strict lookup answers none when nothing matches; the
 * second function wraps it and puts a general binary type in that place. Both read only constant
 * data and keep nothing between calls, and each result is a string of its own rather than a view
 * into the table.
 */
#include "mail/content/mime_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// Sorted by extension for the binary search below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 74> kTypes = {{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroenabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"eml", "message/rfc822"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ics", "text/calendar"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"key", "application/vnd.apple.keynote"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"msg", "application/vnd.ms-outlook"},
    {"numbers", "application/vnd.apple.numbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"p7s", "application/pkcs7-signature"},
    {"pages", "application/vnd.apple.pages"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroenabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"xps", "application/vnd.ms-xpsdocument"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

constexpr std::string_view kDefaultType = "application/octet-stream";

}  // namespace

std::optional<std::string> registered_mime_type(std::string_view file_name) {
  // The binary search could miss rows that stand out of order, so a misplaced row stops the build
  // here. The declared size counts too: with 75 declared and 74 rows written, the last pair would
  // be empty, sort below "zst" and fail the same check.
  static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));
  const std::size_t dot = file_name.rfind('.');
  // A dot at index 0 starts a hidden name, so ".pdf" gives none, while "archive.tar.gz" has its
  // last dot at 11 and goes on with "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The rows are lower case and compared byte by byte, so "PDF" has to become "pdf" first. A name
  // such as "report." leaves an empty extension, which matches no row.
  const std::string extension = core::ascii_lower(file_name.substr(dot + 1));
  const auto it =
      std::lower_bound(kTypes.begin(), kTypes.end(), extension,
                       [](const auto& entry, const std::string& key) { return entry.first < key; });
  // The search gives the first row not below the key, which need not equal it: "jpf" lands on
  // "jpg" and has to be refused.
  if (it == kTypes.end() || it->first != extension) return std::nullopt;
  return std::string(it->second);
}

std::string mime_type_for_file_name(std::string_view file_name) {
  return registered_mime_type(file_name).value_or(std::string(kDefaultType));
}

}  // namespace zx::mail
