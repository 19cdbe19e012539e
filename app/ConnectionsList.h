#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace halvora {

class BroadcastHost;

// ListView2's rows: a virtual list whose row count is set by the rebuild and
// whose rows are asked for on demand (ListView2Data). It reads the owner's
// rows and copies nothing.
class ConnectionsListModel final : public QAbstractListModel {
public:
    // True for the chat target's row (drawn highlighted even when not selected).
    static constexpr int kChatTargetRole = Qt::UserRole + 1;

    explicit ConnectionsListModel(const BroadcastHost& host, QObject* parent = nullptr);

    // One bulk update: the rows become 0, then rows.
    void SetRowCount(int rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // ListView2Data: the row's address.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const BroadcastHost& host_;
    int rows_ = 0;
};

// ListView2DrawItem: the selected row and the chat target's row in the
// highlight colours, the others in the list's own colours (the skin's); the address on one
// line, vertically centred, cut with an ellipsis when it does not fit.
class ConnectionsListDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace halvora
