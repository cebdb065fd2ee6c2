/*
 * Converts between the tool's GBK Text and QString through UTF-16 code units; GBK goes through the
 * code-page helpers, while UTF-8 goes straight into Qt.
 */
#include "ui/qt/qt_text.h"

#include <string>

#include "text/code_page.h"

namespace kelvora::ui::qt {

QString toQString(const text::Text& text) {
  const std::u16string units = text::gbkToUtf16(text.view());
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

QString utf8ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

text::Text toGbkText(const QString& string) {
  // A QString stores UTF-16 units, so its buffer is viewed in place and handed to the GBK encoder.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(string.utf16()),
                                  static_cast<std::size_t>(string.size()));
  return text::Text(std::string_view(text::utf16ToGbk(units)));
}

}  // namespace kelvora::ui::qt
