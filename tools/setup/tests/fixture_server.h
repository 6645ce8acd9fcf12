// The loopback fixture server (fixture_server.py) as a test object: it plays
// GitHub's release API and asset downloads from routes the test lays out.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sha256.h"

namespace vidlark::setup::testing {

/// A temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir() : path_(*platform::makeTempDir("vidlark-setup-test-*")) {}
  ~TempDir() { (void)platform::removeAll(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return platform::joinPath(path_, name); }
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

/// One asset of a release as the fixture JSON describes it.
struct AssetRow {
  std::string name;
  std::string path;    ///< path on the server ("/dl/..."), "{base}" is prepended
  std::string digest;  ///< the "digest" value; empty leaves the key out
};

/// A release JSON body whose download URLs start with "{base}".
inline std::string releaseJson(const std::string& tag, const std::vector<AssetRow>& assets) {
  nlohmann::json j = {{"tag_name", tag}, {"name", "release " + tag}, {"draft", false}};
  j["assets"] = nlohmann::json::array();
  for (const auto& a : assets) {
    nlohmann::json asset = {{"name", a.name}, {"browser_download_url", "{base}" + a.path}, {"size", 1234},
                            {"content_type", "application/octet-stream"}};
    if (!a.digest.empty()) asset["digest"] = a.digest;
    j["assets"].push_back(asset);
  }
  return j.dump(2);
}

/// A route serving bytes, which need not be UTF-8.
inline nlohmann::json bytesRoute(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return {{"body_hex", hex}};
}

inline std::string digestOf(const std::string& bytes) { return "sha256:" + sha256Hex(bytes); }

class FixtureServer {
 public:
  /// routes: path -> response object (see fixture_server.py).
  explicit FixtureServer(const nlohmann::json& routes) {
    std::ofstream(dir_.file("routes.json")) << routes.dump();
    platform::SpawnOptions o;
    o.argv = {"python3", std::string(VIDLARK_SETUP_TEST_DIR) + "/fixture_server.py", dir_.file("routes.json"),
              dir_.file("requests.log")};
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::capture;
    auto p = platform::Process::start(o);
    if (!p) {
      ADD_FAILURE() << "fixture server: " << p.error().message;
      return;
    }
    proc_ = *p;
    platform::HandleReader out(proc_->takeStdout());
    std::string line;
    std::uint8_t c;
    while (out.read({&c, 1}) && c != '\n') line += static_cast<char>(c);
    stdout_ = std::move(out);
    auto port = parseInt(trimSpace(line));
    if (!port) {
      ADD_FAILURE() << "fixture server gave no port: " << proc_->stderrText();
      return;
    }
    base_ = strf("http://127.0.0.1:%d", static_cast<int>(*port));
  }
  ~FixtureServer() {
    if (proc_) {
      proc_->kill();
      proc_->wait();
    }
  }
  const std::string& base() const { return base_; }
  /// Every request so far as "<path>\t<User-Agent>".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(dir_.file("requests.log")));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool requested(const std::string& path) const {
    for (const auto& r : requests()) {
      if (r.substr(0, r.find('\t')) == path) return true;
    }
    return false;
  }

 private:
  TempDir dir_;
  std::shared_ptr<platform::Process> proc_;
  std::optional<platform::HandleReader> stdout_;
  std::string base_ = "http://127.0.0.1:1";
};

/// Replaces every "{key}" of text by its value.
inline std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [k, v] : values) {
    std::string key = "{" + k + "}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + v.size())) {
      text.replace(at, key.size(), v);
    }
  }
  return text;
}

}  // namespace vidlark::setup::testing
