// The XML of EC2 query replies read as a stream of element paths and texts, as the listing's
// handlers need it, and the code and message of an error reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Local names of the open elements, outermost first.
using AwsXmlPath = std::vector<std::string>;
// Called with no text when an element opens, and with its trimmed, non-empty text when it
// closes (the path still ends with it). Text after a child element replaces what came before
// it; self-closing elements are skipped.
using AwsXmlHandler = std::function<void(const AwsXmlPath& path, const std::string* text)>;

// Feeds the handler in document order. Markup that cannot be read ends the walk silently
// where it stands: elements still open there hand on no text.
void aws_xml_walk(std::string_view body, const AwsXmlHandler& handler);

// The first non-empty `Code` and `Message` of an error reply, at any depth.
struct AwsErrorReply {
  std::string code;
  std::string message;
};
AwsErrorReply aws_error_read(std::string_view body);

}  // namespace zarn
