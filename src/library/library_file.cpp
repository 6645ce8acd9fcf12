#include "library/library_file.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "library/settings.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vidlark::library {
namespace fs = std::filesystem;

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when s[i] does not
// start one. Sets cp to the code point.
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t& cp) {
  // Bytes are compared as unsigned char; where char is signed, those from 0x80 up would otherwise
  // be negative and fail the range tests.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  // These bounds apply to the second byte only, which is where the forbidden forms show. E0 80 80
  // would be an overlong form and fails because 0x80 is below 0xA0; ED A0 80 would be the
  // surrogate U+D800 and fails because 0xA0 is above 0x9F.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of s when a sequence is cut
  // off.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char t = b(k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
    // Each further byte adds six bits: for E2 80 A8, cp goes from 0x2 to 0x80 to 0x2028.
    cp = (cp << 6) | (t & 0x3F);
  }
  return len;
}

void appendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = utf8Sequence(s, i, cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

// Each byte that is not part of well-formed UTF-8 becomes U+FFFD, as the
// door's own writer would have escaped it.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  // Only a starting size: a replacement takes three bytes for one, so the result can be longer
  // than s.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = utf8Sequence(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Compact JSON text of a value, strings escaped as the door writes them.
// Written without recursion: a hand-made file may nest a value hundreds of
// thousands of levels deep, which the parser takes without recursion too.
void appendValue(std::string& out, const nlohmann::ordered_json& root) {
  using Json = nlohmann::ordered_json;
  struct Frame {
    const Json* v;
    Json::const_iterator at;
    bool first = true;
  };
  std::vector<Frame> open;
  auto begin = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      open.push_back({&v, v.cbegin()});
    } else if (v.is_string()) {
      appendString(out, v.get_ref<const std::string&>());
    } else {
      out += v.dump();  // numbers, true, false, null
    }
  };
  begin(root);
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.at == f.v->cend()) {
      out += f.v->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    const Json& item = *f.at;
    if (f.v->is_object()) {
      appendString(out, f.at.key());
      out += ':';
    }
    ++f.at;
    begin(item);  // may grow open: f is not used after this
  }
}

// How deeply arrays and objects nest in JSON text (strings skipped). The
// parser builds deep documents by copying them recursively, so a file nested a
// few hundred thousand levels deep would overflow the stack.
std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool knownKey(std::string_view key) { return equalsIgnoreCase(key, "title") || equalsIgnoreCase(key, "url"); }

// nlohmann's messages open with "[json.exception.parse_error.101] ".
std::string parseMessage(const std::exception& e) {
  std::string_view m = e.what();
  if (m.starts_with('[')) {
    if (auto end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

// Where the library at path really is: through every symbolic link, also one
// whose target does not exist yet, so that a save lands where the sysop's
// link points instead of replacing the link, and nodes reaching the file by
// different links share one lock.
struct Target {
  std::string file;
  bool missingLinkTarget = false;  ///< path is a link whose final target does not exist
};

Target resolveTarget(const std::string& path) {
  fs::path p = path;
  bool linked = false;
  // The system's own limit on links followed in one lookup (Linux: 40).
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::symlink) break;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    linked = true;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  std::error_code ec;
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  fs::path realDir = fs::canonical(dir, ec);
  Target t{ec ? p.string() : (realDir / p.filename()).string()};
  t.missingLinkTarget = linked && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
  return t;
}

// A missing file whose directory exists is the normal empty library; a
// missing directory is reported like any other read failure.
bool missingFile(const std::string& path) {
  const std::string file = resolveTarget(path).file;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) return false;
  fs::path dir = fs::path(file).parent_path();
  if (dir.empty()) dir = ".";
  return fs::is_directory(dir, ec);
}

// The name stays in the target's directory because a rename cannot cross file systems. The process
// id and 64 random bits keep nodes that save at the same time from sharing a temporary file.
std::string tempName(const std::string& target) {
  std::random_device rd;
  std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  std::string name = strf(".%s.tmp-%d-%016llx", platform::baseName(target).c_str(), platform::currentPid(),
                          static_cast<unsigned long long>(r));
  return platform::joinPath(platform::dirName(target), name);
}

LibraryLoad loadFrom(const std::string& path) {
  LibraryLoad out;
  auto text = platform::readFile(path, kMaxLibraryBytes);
  if (!text) {
    if (missingFile(path)) return out;
    vlog("library: read %s failed: %s", path.c_str(), text.error().message.c_str());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
      out.state = LibraryState::unreadable;
      out.error = text.error().message;
    }
    return out;
  }
  auto entries = parseLibrary(*text);
  if (!entries) {
    vlog("library: parse %s failed: %s", path.c_str(), entries.error().message.c_str());
    out.state = LibraryState::damaged;
    out.error = entries.error().message;
    return out;
  }
  out.entries = std::move(*entries);
  return out;
}

// Replaces target with the encoded list; the caller holds the lock.
Status writeTo(const std::string& path, const Target& target, const std::vector<StreamEntry>& entries) {
  const std::string doc = encodeLibrary(entries);
  if (doc.size() > kMaxLibraryBytes) {
    return fail(strf("the library would hold %zu bytes, more than the %zu the door reads", doc.size(),
                     kMaxLibraryBytes));
  }
  // Renaming over a device or a FIFO would replace it (as root, even in /dev);
  // over a link that leads nowhere (a loop), the sysop's link.
  if (std::error_code ec; fs::symlink_status(target.file, ec).type() == fs::file_type::symlink) {
    return fail(strf("%s: too many levels of symbolic links", target.file.c_str()));
  }
  if (std::error_code ec; fs::exists(fs::status(target.file, ec)) && !platform::isRegularFile(target.file)) {
    return fail(strf("%s is not a regular file", target.file.c_str()));
  }
  if (target.missingLinkTarget)
    vlog("library: %s is a symbolic link to %s, which does not exist; saving creates it", path.c_str(),
         target.file.c_str());
  const std::string tmp = tempName(target.file);

  auto h = platform::openTruncate(tmp);
  if (!h) return fail(h.error());
  auto written = platform::writeHandle(h->get(), {reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()});
  h->close();
  std::error_code ec;
  if (!written) {
    fs::remove(tmp, ec);
    return fail(written.error());
  }
  if (auto st = fs::status(target.file, ec); !ec && fs::exists(st))
    fs::permissions(tmp, st.permissions(), fs::perm_options::replace, ec);
  if (auto moved = platform::replaceFile(tmp, target.file); !moved) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(strf("rename %s %s: %s", tmp.c_str(), target.file.c_str(), moved.error().message.c_str()));
  }
  return {};
}

}  // namespace

std::string encodeLibrary(const std::vector<StreamEntry>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += "  {\n    \"title\": ";
    appendString(out, entries[i].Title);
    out += ",\n    \"url\": ";
    appendString(out, entries[i].URL);
    for (const auto& [key, value] : entries[i].Extra) {
      if (knownKey(key) || !nlohmann::ordered_json::accept(value)) continue;
      out += ",\n    ";
      appendString(out, key);
      out += ": ";
      out += value;
    }
    out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
  }
  out += ']';
  return out;
}

Result<std::vector<StreamEntry>> parseLibrary(std::string_view text) {
  if (std::size_t depth = nestingDepth(text); depth > kMaxLibraryNesting)
    return fail(strf("values nest %zu levels deep, more than %zu", depth, kMaxLibraryNesting));
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(replaceInvalidUTF8(text));
  } catch (const nlohmann::json::exception& e) {
    return fail(parseMessage(e));
  }
  std::vector<StreamEntry> entries;
  if (doc.is_null()) return entries;
  if (!doc.is_array()) return fail(strf("the document is %s %s, not an array of entries",
                                        doc.is_object() || doc.is_array() ? "an" : "a", doc.type_name()));
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const auto& obj = doc[i];
    if (!obj.is_object()) return fail(strf("entry %zu is %s, not an object", i + 1, obj.type_name()));
    StreamEntry e;
    for (const auto& [key, value] : obj.items()) {
      std::string* field = equalsIgnoreCase(key, "title") ? &e.Title
                           : equalsIgnoreCase(key, "url") ? &e.URL
                                                          : nullptr;
      if (!field) {
        std::string text;
        appendValue(text, value);
        e.Extra.emplace_back(key, std::move(text));
        continue;
      }
      if (!value.is_string())
        return fail(strf("entry %zu: %s is %s, not text", i + 1, quote(key).c_str(), value.type_name()));
      *field = value.get<std::string>();
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

LibraryLoad loadLibraryChecked() { return loadFrom(libraryPath()); }

// The result cannot tell an empty library from a failed load; code that saves the list back needs
// the state from loadLibraryChecked, as addLibraryEntry does.
std::vector<StreamEntry> loadLibrary() { return loadLibraryChecked().entries; }

Status saveLibrary(const std::vector<StreamEntry>& entries) {
  const std::string path = libraryPath();
  const Target target = resolveTarget(path);
  auto lock = platform::ExclusiveFileLock::acquire(target.file + ".lock", kLibraryLockWait);
  if (!lock) return fail(lock.error().message);
  return writeTo(path, target, entries);
}

std::optional<std::size_t> findChosen(const std::vector<StreamEntry>& entries, const StreamEntry& chosen,
                                      std::size_t pos) {
  std::optional<std::size_t> best;
  std::size_t bestDistance = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] != chosen) continue;
    const std::size_t d = i > pos ? i - pos : pos - i;
    if (!best || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

bool applyEdit(std::vector<StreamEntry>& entries, const LibraryEdit& edit) {
  if (edit.kind == LibraryEdit::Kind::add) {
    entries.push_back(edit.with);
    return true;
  }
  auto at = findChosen(entries, edit.chosen, edit.pos);
  if (!at) return false;
  if (edit.kind == LibraryEdit::Kind::remove) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
  } else {
    entries[*at].Title = edit.with.Title;
    entries[*at].URL = edit.with.URL;
  }
  return true;
}

EditOutcome saveEdit(const LibraryEdit& edit, std::chrono::milliseconds wait) {
  const std::string path = libraryPath();
  const Target target = resolveTarget(path);
  // Held from the read to the rename: a change another node saves in between
  // would otherwise be overwritten by this node's older copy.
  auto lock = platform::ExclusiveFileLock::acquire(target.file + ".lock", wait);
  if (!lock) return {lock.error().busy ? EditResult::busy : EditResult::failed, lock.error().message, {}};
  LibraryLoad load = loadFrom(path);
  if (load.state == LibraryState::damaged)
    return {EditResult::damaged, strf("%s could not be parsed: %s", path.c_str(), load.error.c_str()), {}};
  if (load.state == LibraryState::unreadable)
    return {EditResult::unreadable, strf("%s could not be read: %s", path.c_str(), load.error.c_str()), {}};
  if (!applyEdit(load.entries, edit))
    return {EditResult::gone, strf("%s no longer holds that entry", path.c_str()), {}};
  if (auto st = writeTo(path, target, load.entries); !st) return {EditResult::failed, st.error().message, {}};
  return {EditResult::saved, "", std::move(load.entries)};
}

}  // namespace vidlark::library
