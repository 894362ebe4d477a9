// The baseline of the idle-memory benchmark: a bare Qt Widgets application with one tray icon
// and nothing else, to set the host's idle RSS against.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0x33, 0x66, 0x99));
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    return application.exec();
}
