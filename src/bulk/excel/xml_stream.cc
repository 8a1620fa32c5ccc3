#include "bulk/excel/xml_stream.h"

#include <expat.h>
#include <fmt/format.h>

namespace ubff::bulk::excel {
namespace {

// Names arrive as "namespace-uri local-name"; a space never occurs in a namespace URI.
constexpr char kNamespaceSeparator = ' ';
constexpr int kChunkBytes = 64 * 1024;

std::string_view LocalName(const char* name) {
  std::string_view n(name);
  const size_t cut = n.rfind(kNamespaceSeparator);
  return cut == std::string_view::npos ? n : n.substr(cut + 1);
}

}  // namespace

std::optional<std::string_view> Attr(const char** attrs, std::string_view name) {
  for (; attrs && attrs[0]; attrs += 2)
    if (LocalName(attrs[0]) == name) return std::string_view(attrs[1]);
  return std::nullopt;
}

struct XmlStream::Impl {
  Impl(ZipEntry e, XmlHandler& h) : entry(std::move(e)), handler(h), parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {}
  ~Impl() {
    if (parser) XML_ParserFree(parser);
  }

  ZipEntry entry;
  XmlHandler& handler;
  XML_Parser parser;
  bool suspended = false;  // the parser stopped inside a buffer it has not finished
  bool fed_last = false;   // the part's end was handed to the parser
  bool paused = false;
  std::optional<Error> error;
};

Result<std::unique_ptr<XmlStream>> XmlStream::Open(const ZipArchive& archive, std::string_view part,
                                                   InflateBudget& budget, XmlHandler& handler) {
  auto entry = archive.OpenEntry(part, budget);
  if (!entry) return Fail(entry.error());
  auto impl = std::make_unique<Impl>(std::move(*entry), handler);
  if (!impl->parser) return Fail(Error::Plain("XML parser: out of memory"));
  XML_SetUserData(impl->parser, impl.get());
  XML_SetElementHandler(
      impl->parser,
      [](void* d, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Impl*>(d)->handler.Start(LocalName(name), attrs);
      },
      [](void* d, const XML_Char* name) { static_cast<Impl*>(d)->handler.End(LocalName(name)); });
  XML_SetCharacterDataHandler(impl->parser, [](void* d, const XML_Char* s, int len) {
    static_cast<Impl*>(d)->handler.Text(std::string_view(s, static_cast<size_t>(len)));
  });
  return std::unique_ptr<XmlStream>(new XmlStream(std::move(impl)));
}

XmlStream::XmlStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlStream::~XmlStream() = default;

void XmlStream::Pause() {
  impl_->paused = true;
  XML_StopParser(impl_->parser, XML_TRUE);
}

void XmlStream::Abort(Error error) {
  if (!impl_->error) impl_->error = std::move(error);
  XML_StopParser(impl_->parser, XML_FALSE);
}

Result<bool> XmlStream::Resume() {
  Impl& m = *impl_;
  m.paused = false;
  while (true) {
    if (m.error) return Fail(*m.error);
    XML_Status status;
    if (m.suspended) {
      m.suspended = false;
      status = XML_ResumeParser(m.parser);
    } else if (m.fed_last) {
      return false;
    } else {
      void* buffer = XML_GetBuffer(m.parser, kChunkBytes);
      if (!buffer) return Fail(Error::Plain(fmt::format("part {}: {}", m.entry.name(), XML_ErrorString(XML_GetErrorCode(m.parser)))));
      auto n = m.entry.Read(static_cast<char*>(buffer), kChunkBytes);
      if (!n) return Fail(n.error());
      m.fed_last = *n == 0;
      status = XML_ParseBuffer(m.parser, static_cast<int>(*n), m.fed_last);
    }
    if (m.error) return Fail(*m.error);
    if (status == XML_STATUS_ERROR)
      return Fail(Error::Plain(fmt::format("part {} is no well-formed XML: {} at line {}", m.entry.name(),
                                           XML_ErrorString(XML_GetErrorCode(m.parser)),
                                           XML_GetCurrentLineNumber(m.parser))));
    if (status == XML_STATUS_SUSPENDED) {
      m.suspended = true;
      if (m.paused) return true;
    }
  }
}

Status XmlStream::ParseAll() {
  while (true) {
    auto more = Resume();
    if (!more) return Fail(more.error());
    if (!*more) return {};
  }
}

}  // namespace ubff::bulk::excel
