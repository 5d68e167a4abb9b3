// Turns the built front end (a folder) into a C++ source with one byte array per file,
// so the executable carries its page and never reads it from disk.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string mime_for(const fs::path& p) {
  const std::string ext = p.extension().string();
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},     {".css", "text/css"},
      {".json", "application/json"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},           {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},        {".woff", "font/woff"},
      {".ttf", "font/ttf"},            {".txt", "text/plain"},
      {".wasm", "application/wasm"},   {".webp", "image/webp"},
  };
  for (const auto& [e, m] : kTypes)
    if (ext == e) return m;
  return "application/octet-stream";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zarn-embed-assets DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec || files.empty()) {
    std::cerr << "zarn-embed-assets: no files under " << root << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from the built front end. Do not edit.\n"
         "#include \"app/app_context.hpp\"\n\nnamespace zarn {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    out << "const unsigned char asset_" << i << "[] = {";
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 20 == 0) out << "\n";
      out << static_cast<unsigned>(bytes[j]) << ',';
    }
    if (bytes.empty()) out << "0";
    out << "};\nconstexpr std::size_t asset_" << i << "_size = " << bytes.size() << ";\n";
  }
  out << "const EmbeddedAsset assets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string rel = "/" + fs::relative(files[i], root).generic_string();
    out << "  {" << c_string(rel) << ", " << c_string(mime_for(files[i])) << ", {asset_" << i
        << ", asset_" << i << "_size}},\n";
  }
  out << "};\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() { return assets; }\n"
         "\n}  // namespace zarn\n";
  return out ? 0 : 1;
}
