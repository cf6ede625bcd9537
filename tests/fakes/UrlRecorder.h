#pragma once

#include <QObject>
#include <QUrl>
#include <vector>

namespace kestrova::test {

// Stands in for the desktop's opener of addresses (QDesktopServices::setUrlHandler) and keeps what it
// was asked to open.
class UrlRecorder final : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

} // namespace kestrova::test
