/*
 * Feeds one zip entry to expat in chunks and passes elements and text to a handler, names cut to
 * their local part. Resume inflates and parses until the handler calls Pause, giving true, or the
 * part ends, giving false. An error raised inside a callback cannot be returned through expat, so
 * it is stored in Impl, the parser is stopped, and Resume reports it. ParseAll serves handlers
 * that need no pauses.
 */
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
  // "uri sheet" gives "sheet"; a name without a namespace has no separator and is returned whole.
  const size_t cut = n.rfind(kNamespaceSeparator);
  return cut == std::string_view::npos ? n : n.substr(cut + 1);
}

}  // namespace

std::optional<std::string_view> Attr(const char** attrs, std::string_view name) {
  // The array alternates names and values up to a null. Of two attributes that differ only in
  // namespace the first wins, and the view returned lasts only for the callback.
  for (; attrs && attrs[0]; attrs += 2)
    if (LocalName(attrs[0]) == name) return std::string_view(attrs[1]);
  return std::nullopt;
}

struct XmlStream::Impl {
  Impl(ZipEntry e, InflateBudget& b, XmlHandler& h)
      : entry(std::move(e)), budget(b), handler(h), parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {}
  ~Impl() {
    if (parser) XML_ParserFree(parser);
  }

  void Stop(Error e) {
    // The first error is the cause; later ones, raised while the parser winds down, are dropped.
    if (!error) error = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  ZipEntry entry;
  InflateBudget& budget;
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
  auto impl = std::make_unique<Impl>(std::move(*entry), budget, handler);
  if (!impl->parser) return Fail(Error::Plain("XML parser: out of memory"));
  // The callbacks get this pointer back. Impl sits on the heap, so its address holds when
  // ownership passes to the XmlStream.
  XML_SetUserData(impl->parser, impl.get());
  XML_SetElementHandler(
      impl->parser,
      [](void* d, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Impl*>(d)->handler.Start(LocalName(name), attrs);
      },
      [](void* d, const XML_Char* name) { static_cast<Impl*>(d)->handler.End(LocalName(name)); });
  // Text counts against the budget as well as the bytes it came from: what a handler keeps is
  // bounded by the budget too.
  XML_SetCharacterDataHandler(impl->parser, [](void* d, const XML_Char* s, int len) {
    Impl& m = *static_cast<Impl*>(d);
    // expat may still deliver text after a stop.
    if (m.error) return;
    const auto n = static_cast<size_t>(len);
    // Compared before subtracting, as the unsigned budget would wrap: 12 bytes with 10 left stop
    // the parse.
    if (n > m.budget.left) return m.Stop(InflateBudgetExceeded());
    m.budget.left -= n;
    // One run of text may arrive in several pieces, so a handler has to append them.
    m.handler.Text(std::string_view(s, n));
  });
  // Workbook parts never carry a DTD, and entities can be declared only in one: refusing it keeps
  // a small part from expanding into a huge text.
  XML_SetStartDoctypeDeclHandler(impl->parser, [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Impl& m = *static_cast<Impl*>(d);
    m.Stop(Error::Plain(
        fmt::format("workbook refused: part {} declares a DTD or entities, which spreadsheet files never carry", m.entry.name())));
  });
  return std::unique_ptr<XmlStream>(new XmlStream(std::move(impl)));
}

XmlStream::XmlStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlStream::~XmlStream() = default;

void XmlStream::Pause() {
  impl_->paused = true;
  // XML_TRUE makes the stop resumable, with the rest of the buffer kept by the parser; Stop passes
  // XML_FALSE, which ends the parse for good.
  XML_StopParser(impl_->parser, XML_TRUE);
}

void XmlStream::Abort(Error error) { impl_->Stop(std::move(error)); }

Result<bool> XmlStream::Resume() {
  Impl& m = *impl_;
  m.paused = false;
  while (true) {
    // A stored error stays, so each later call returns it again.
    if (m.error) return Fail(*m.error);
    XML_Status status;
    // Tested before fed_last, since a pause can fall in the final parse and its remaining events
    // must still be delivered.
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
      // An empty read marks the end; passing it on as final lets expat report a document cut
      // short.
      m.fed_last = *n == 0;
      status = XML_ParseBuffer(m.parser, static_cast<int>(*n), m.fed_last);
    }
    // Looked at before the status, because a stopped parser also returns an error, whose text
    // would hide the stored cause.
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
    // True means only a pause, so the loop goes on until the part ends.
    if (!*more) return {};
  }
}

}  // namespace ubff::bulk::excel
