#include "app/ConnectionsList.h"

#include <exception>

#include <QPainter>

#include "app/BroadcastHost.h"
#include "app/ChatText.h"
#include "common/CLog.h"
#include "common/LogText.h"

namespace halvora {

ConnectionsListModel::ConnectionsListModel(const BroadcastHost& host, QObject* parent)
    : QAbstractListModel(parent), host_(host) {}

void ConnectionsListModel::SetRowCount(int rows) {
    beginResetModel();
    rows_ = rows < 0 ? 0 : rows;
    endResetModel();
}

int ConnectionsListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant ConnectionsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // ListView2Data guards and logs itself; a row gone since the rebuild
        // shows empty.
        const auto address = host_.ViewerAddress(index.row());
        return address ? ChatTextForDisplay(*address) : QString();
    }
    if (role == kChatTargetRole) {
        return host_.IsChatTargetRow(index.row());
    }
    return {};
}

void ConnectionsListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    try {
        if (!index.isValid()) {
            return;
        }
        const bool highlighted =
            (option.state & QStyle::State_Selected) || index.data(ConnectionsListModel::kChatTargetRole).toBool();
        // The rows take the list's colours, which the skin gives it (the
        // built-in skin's pale blue-grey with black text), so that a dark skin
        // has dark rows.
        const QColor base = option.palette.color(QPalette::Base);
        const QColor ink = option.palette.color(QPalette::Text);
        const QColor background = highlighted ? option.palette.color(QPalette::Highlight) : base;
        const QColor text = highlighted ? option.palette.color(QPalette::HighlightedText) : ink;
        painter->save();
        painter->fillRect(option.rect, background);
        // The grid line under each row: a quarter of the way from the row's
        // colour to its text's.
        painter->setPen(QColor((base.red() * 3 + ink.red()) / 4, (base.green() * 3 + ink.green()) / 4,
                               (base.blue() * 3 + ink.blue()) / 4));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // The text box: from x = 5 to the column's width + 3, as wide as the row.
        const QRect box(QPoint(option.rect.left() + 5, option.rect.top()),
                        QPoint(option.rect.right() - 2, option.rect.bottom()));
        const QString caption =
            option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, box.width());
        painter->setPen(text);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
        painter->restore();
    } catch (const std::exception& e) {
        LogError(logtext::kLogListView2DrawItem, e.what());
    }
}

QSize ConnectionsListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), option.fontMetrics.height() + 6};
}

}  // namespace halvora
