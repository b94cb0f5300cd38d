#pragma once

#include <QByteArray>
#include <QString>

// The text as UTF-8 for a log, at most maxBytes long, cut on a character boundary; a text that
// had to be cut ends with a mark saying how many characters were left out (the mark comes on
// top of the bound). Costs time in proportion to maxBytes, not to the length of the text.
QByteArray boundedUtf8(const QString& text, qsizetype maxBytes);
