// Conversions between the tool's GBK Text and Qt's UTF-16 QString.
#pragma once

#include <QString>
#include <string_view>

#include "text/text.h"

namespace kelvora::ui::qt {

QString toQString(const text::Text& text);
// UTF-8 literals of the control table and the fixed texts.
QString utf8ToQString(std::string_view utf8);
// Characters without a GBK form become "?".
text::Text toGbkText(const QString& string);

}  // namespace kelvora::ui::qt
