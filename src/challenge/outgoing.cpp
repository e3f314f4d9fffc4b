#include "challenge/challenge_layer.h"

#include <string>
#include <vector>

#include "challenge/challenge_mail.h"
#include "challenge/sent_mail.h"
#include "challenge/texts.h"
#include "core/header_fields.h"
#include "core/read_or.h"
#include "platform/text.h"

namespace tollgate {

namespace {

// Editor types of a message being composed. The store keeps no editor, so
// the type follows the bodies the message carries: an HTML body means the
// HTML editor (a text body beside it is its plain alternative), a text body
// alone means plain text. A message with neither gives no type.
inline constexpr int kEditorNone = 0;
inline constexpr int kEditorPlainText = 1;
inline constexpr int kEditorHtml = 2;

int editorTypeOf(const CMailItem& item) {
  if (!readOr([&] { return item.mail().HTMLBody(); }).empty()) return kEditorHtml;
  if (!readOr([&] { return item.mail().Body(); }).empty()) return kEditorPlainText;
  return kEditorNone;
}

// The lines are text: their markup characters must show, not act.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The lines joined with "<br>", placed at the end of the document's body.
std::string withHtmlLines(std::string html, const std::vector<std::string>& lines) {
  std::vector<std::string> escaped;
  for (const auto& line : lines) escaped.push_back(htmlEscaped(line));
  const auto end = platform::toUpperAscii(html).rfind("</BODY");
  html.insert(end == std::string::npos ? html.size() : end, platform::joinWith(escaped, "<br>"));
  return html;
}

// The text block: the lines joined with CR LF, then a space and a final CR LF.
std::string withTextLines(const std::string& text, const std::vector<std::string>& lines) {
  return text + platform::joinWith(lines, "\r\n") + " \r\n";
}

// `contentType` is the message's Content-Type header value.
bool isSignedOrEncrypted(const std::string& contentType) {
  const std::string type = platform::toUpperAscii(contentType);
  for (const char* sealed : {"MULTIPART/SIGNED", "MULTIPART/ENCRYPTED", "APPLICATION/PKCS7-MIME",
                             "APPLICATION/X-PKCS7-MIME"})
    if (type.rfind(sealed, 0) == 0) return true;
  return false;
}

// Remembers the message by its Message-ID, so that a reply to it passes.
// Mail that has none gets one now: a reply could not name it otherwise.
void rememberSent(ChallengeLayer& tg, const CMailItem& message, const std::vector<platform::Recipient>& recipients) {
  const auto now = tg.env().clock->now();
  auto ids = messageIds(message.mail().InternetHeader("Message-ID").value_or(""));
  if (ids.empty()) {
    ids.push_back("<" + uniqueMessageIdPart(now) + "@" + messageIdDomain(tg.prop_SenderAddress) + ">");
    message.mail().SetInternetHeader("Message-ID", ids.front());
    message.save();
  }
  // A copy to oneself says nothing about who may answer.
  std::vector<std::string> others;
  for (const auto& recipient : recipients)
    if (!tg.isOwnAddress(recipient.entry.address)) others.push_back(recipient.entry.address);
  tg.sentMail().remember(ids.front(), others, now);
}

}  // namespace

void ChallengeLayer::oApp_ItemSend(const std::shared_ptr<platform::Item>& item, bool& /*cancel*/) {
  // An error ends the handler quietly: the message leaves with whatever was
  // added so far.
  platform::withErrorExit(
      [&] {
        if (!item || item->Class() != platform::olMail) return;
        const CMailItem message(item);
        if (!prop_TollgateOn) return;
        // The banner and the approval are two settings: the one does not
        // depend on the other. A signed or encrypted message cannot take a
        // line more without breaking its signature at every recipient; its
        // recipients are approved all the same.
        if (!prop_noSignature && !isSignedOrEncrypted(getHeader(message, "Content-Type"))) {
          insertTextLines(message, bannerStampLines(prop_WebHost));
          message.save();
        }
        const auto recipients = message.mail().Recipients();
        platform::skipOnError([&] { rememberSent(*this, message, recipients); });
        if (prop_ApproveRecepientsOnSend != 1) return;
        for (const auto& recipient : recipients)
          lists().approveSenderEx(recipient.entry.address, recipient.name, ContactLists::kOnSend);
      },
      [](const platform::Error&) {});
}

void ChallengeLayer::insertTextLines(const CMailItem& item, const std::vector<std::string>& lines) {
  switch (const int editorType = editorTypeOf(item)) {
    case kEditorHtml:
      platform::skipOnError([&] { item.mail().SetHTMLBody(withHtmlLines(item.mail().HTMLBody(), lines)); });
      // The plain alternative of an HTML message says the same.
      platform::skipOnError([&] {
        if (const auto text = item.mail().Body(); !text.empty()) item.mail().SetBody(withTextLines(text, lines));
      });
      break;
    case kEditorPlainText:
      platform::skipOnError([&] { item.mail().SetBody(withTextLines(item.mail().Body(), lines)); });
      break;
    default:
      env().ui->msgBox("Unrecognised EditorType: " + std::to_string(editorType), platform::mb::kOkOnly);
  }
}

}  // namespace tollgate
