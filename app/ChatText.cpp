/*
 * Converts chat bytes to display text and typed text back to bytes. ChatTextForDisplay first tries
 * a stateless UTF-8 decode, and if that reports any error it decodes the bytes again through the
 * windows-1251 table; text from the operator is encoded with QString::toUtf8.
 */
#include "app/ChatText.h"

#include <array>
#include <cstdint>

#include <QStringDecoder>

namespace halvora {
namespace {

// windows-1251, bytes 0x80 to 0xBF (0xC0 to 0xFF are U+0410 to U+044F in
// order). 0x98 is unassigned and shows as the replacement character.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Each byte becomes exactly one UTF-16 unit, so the result has as many characters as there are
// bytes, which is why the byte count is reserved.
QString FromWindows1251(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        // The cast through uint8_t keeps bytes of 0x80 and above positive; as a signed char they
        // would be negative and index before the table.
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            text.append(QChar(static_cast<char16_t>(b)));
        } else if (b < 0xC0) {
            text.append(QChar(kCp1251High[b - 0x80]));
        } else {
            // Example: byte 0xC5 gives 0x0410 + (0xC5 - 0xC0) = U+0415.
            text.append(QChar(static_cast<char16_t>(0x0410 + (b - 0xC0))));
        }
    }
    return text;
}

}  // namespace

QString ChatTextForDisplay(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Pure ASCII is valid UTF-8 and returns here; any invalid sequence sends the whole text to the
    // fallback, so one text never mixes the two encodings.
    if (!utf8.hasError()) {
        return text;
    }
    return FromWindows1251(bytes);
}

std::string ChatTextFromInput(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace halvora
