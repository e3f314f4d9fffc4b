#include "desktop/qt_text.h"

#include <QIcon>
#include <map>

namespace tollgate::desktop {

QString toQtText(const std::string& text) {
  QString qt = QString::fromStdString(text);
  qt.replace("\r\n", "\n");
  qt.replace('\r', '\n');
  return qt;
}

std::string fromQtText(const QString& text) {
  QString crlf = text;
  crlf.replace("\n", "\r\n");
  return crlf.toStdString();
}

QString withoutAccelerators(const std::string& caption) {
  QString out;
  const QString text = QString::fromStdString(caption);
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

QPixmap pictureOf(const std::string& name) {
  static const std::map<std::string, QString> kShipped = {
      {"res:101", ":/tollgate/product.png"},
      {"res:107", ":/tollgate/splash.png"},
  };
  if (name.empty()) return {};
  auto shipped = kShipped.find(name);
  return QPixmap(shipped != kShipped.end() ? shipped->second : QString::fromStdString(name));
}

QPixmap faceOf(int faceId) { return QPixmap(QString(":/tollgate/face-%1.png").arg(faceId)); }

}  // namespace tollgate::desktop
