#include "diagnostics/BoundedText.h"

#include <algorithm>

QByteArray boundedUtf8(const QString& text, qsizetype maxBytes)
{
    // A UTF-16 unit becomes at least one byte of UTF-8, so maxBytes units cover the bound;
    // a surrogate pair is not split.
    qsizetype units = std::min(text.size(), maxBytes);
    if (units > 0 && units < text.size() && text.at(units - 1).isHighSurrogate()) {
        --units;
    }
    QByteArray bytes = QStringView(text).first(units).toUtf8();
    if (units == text.size() && bytes.size() <= maxBytes) {
        return bytes;
    }
    qsizetype cut = std::min(bytes.size(), maxBytes);
    while (cut > 0 && cut < bytes.size() && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80) {
        --cut;
    }
    bytes.truncate(cut);
    const qsizetype kept = QString::fromUtf8(bytes).size();
    return bytes + " [... " + QByteArray::number(text.size() - kept) + " more characters left out]";
}
