#pragma once

#include <QString>
#include <initializer_list>

#include "app/MessageTexts.h"

namespace halvora {

// A message in the operator's language, for a widget.
inline QString Say(const UserMessage& message) { return QString::fromStdString(MessageInLanguage(message)); }
inline QString Say(const MessageWording& wording, std::initializer_list<QString> values = {}) {
    std::vector<std::string> texts;
    for (const QString& value : values) {
        texts.push_back(value.toStdString());
    }
    return QString::fromStdString(MessageInLanguage(wording, std::move(texts)));
}

}  // namespace halvora
