// Qt's own menus and dialogs in pelmar's dark palette and typeface, with
// golden pictures of a menu and an alert; pelmar's own widgets and the
// application's palette are left as they were.
#include "design/StockWidgets.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace pelmar;

namespace {

class StockWidgetsLook : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Typeface::registerFonts(); }
};

// As the window shows it, at twice the density; what the widget leaves
// unpainted shows magenta.
QImage grabAt2x(QWidget* widget) {
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::magenta);
    widget->render(&image);
    return image;
}

TEST_F(StockWidgetsLook, AMenuInTheDarkPalette) {
    QMenu menu;
    QAction* updates = menu.addAction(QStringLiteral("Check for Updates…"));
    menu.addAction(QStringLiteral("Clear Files…"));
    menu.addSeparator();
    QAction* login = menu.addAction(QStringLiteral("Launch at Login"));
    login->setCheckable(true);
    login->setChecked(true);
    menu.addAction(QStringLiteral("Stop Recording"))->setEnabled(false);
    menu.addMenu(QStringLiteral("Microphone"))->addAction(QStringLiteral("Built-in"));
    StockWidgets::dress(&menu);
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(updates);
    EXPECT_EQ(menu.palette().color(QPalette::Window), Palette::surface200());
    EXPECT_EQ(menu.font().family(), Typeface::sans(13, QFont::Normal).family());
    EXPECT_EQ(test::compareGolden(grabAt2x(&menu), "tests/design/gui/golden", "stock-menu"), "");
}

TEST_F(StockWidgetsLook, AnAlertInTheDarkPalette) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), QStringLiteral("Could not save the drawing."),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setInformativeText(QStringLiteral("The folder “Downloads” cannot be written."));
    StockWidgets::dress(&box);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Its labels and buttons take the box's palette and type.
    for (QLabel* label : box.findChildren<QLabel*>())
        EXPECT_EQ(label->palette().color(QPalette::WindowText), Palette::ink()) << label->text().toStdString();
    EXPECT_EQ(box.button(QMessageBox::Ok)->font(), StockWidgets::font());
    EXPECT_EQ(test::compareGolden(grabAt2x(&box), "tests/design/gui/golden", "stock-message-box"), "");
}

// Installed, the look reaches every stock menu and dialog as it is first
// shown, a menu under a widget with a style sheet too, and nothing else.
TEST_F(StockWidgetsLook, InstalledItReachesStockMenusAndDialogsOnly) {
    const QPalette appPalette = QApplication::palette();
    const QFont appFont = QApplication::font();
    StockWidgets::install();
    StockWidgets::install();  // once is enough

    QWidget pane;  // as the inspector's panes stand under a style sheet
    pane.setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* label = new QLabel(QStringLiteral("pelmar's own"), &pane);
    pane.show();
    const auto dressed = [](QWidget* stock) {
        ASSERT_TRUE(test::waitUntil([stock] { return stock->isVisible(); })) << stock->metaObject()->className();
        EXPECT_EQ(stock->palette().color(QPalette::Window), Palette::surface200()) << stock->metaObject()->className();
        EXPECT_EQ(stock->palette().color(QPalette::Text), Palette::ink()) << stock->metaObject()->className();
        EXPECT_EQ(stock->font(), StockWidgets::font()) << stock->metaObject()->className();
        stock->hide();
    };
    auto* menu = new QMenu(&pane);
    menu->addAction(QStringLiteral("16:9"));
    menu->popup(QPoint(10, 10));
    dressed(menu);
    QMessageBox box(QMessageBox::Information, QStringLiteral("pelmar"), QStringLiteral("Done."));
    box.show();
    dressed(&box);
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.show();
    dressed(&files);
    QMessageBox own(QMessageBox::Information, QStringLiteral("pelmar"), QStringLiteral("Mine."));
    QPalette mine = own.palette();
    mine.setColor(QPalette::Window, Qt::darkRed);
    own.setPalette(mine);
    own.show();
    ASSERT_TRUE(test::waitUntil([&] { return own.isVisible(); }));
    EXPECT_EQ(own.palette().color(QPalette::Window), QColor(Qt::darkRed)) << "a palette of its own stays";
    EXPECT_EQ(own.font(), StockWidgets::font());
    EXPECT_EQ(label->palette(), appPalette) << "pelmar's own widgets are left alone";
    EXPECT_EQ(label->font(), appFont);
    EXPECT_EQ(QApplication::palette(), appPalette);
    EXPECT_EQ(QApplication::font(), appFont);
}

// Made ahead and shown later, as the tray's menu is at start: nothing is
// dressed (nor the typeface read) in the loop turns after it is made, and it
// shows dressed, measured in the dressed look like one dressed from the start.
TEST_F(StockWidgetsLook, InstalledAStockWidgetMadeAheadIsDressedWhenItShows) {
    StockWidgets::install();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        std::function<void(QWidget*)> show;
    };
    const std::vector<Case> cases = {
        {"menu",
         [] {
             auto menu = std::make_unique<QMenu>();
             menu->addAction(QStringLiteral("Capture Region"));
             menu->addAction(QStringLiteral("Quit pelmar"));
             return std::unique_ptr<QWidget>(std::move(menu));
         },
         [](QWidget* widget) { static_cast<QMenu*>(widget)->popup(QPoint(100, 100)); }},
        {"alert",
         [] {
             return std::unique_ptr<QWidget>(
                 std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("pelmar"),
                                               QStringLiteral("Could not save the drawing.")));
         },
         [](QWidget* widget) { widget->show(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QWidget> ahead = c.make();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_NE(ahead->font().toString(), StockWidgets::font().toString()) << "dressed before it was needed";

        const std::unique_ptr<QWidget> twin = c.make();
        StockWidgets::dress(twin.get());
        c.show(twin.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(twin.get()));
        c.show(ahead.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ahead.get()));
        EXPECT_EQ(ahead->font().toString(), StockWidgets::font().toString());
        EXPECT_EQ(ahead->palette().color(QPalette::Window), Palette::surface200());
        EXPECT_EQ(ahead->size(), twin->size());
    }
}

}  // namespace
