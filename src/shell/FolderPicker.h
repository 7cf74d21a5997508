#pragma once

#include <QObject>
#include <QString>

namespace pelmar {

// Opens and clears the library folder.
class FolderPicker : public QObject {
    Q_OBJECT
public:
    static FolderPicker& shared();

    // Opens the library folder in the file manager.
    void openLibrary();
    // Asks, then moves every library entry to the Trash. An empty library
    // only beeps. Emits `libraryCleared` after a clear.
    void clearLibrary();

    // The question's informative text for `count` files.
    static QString clearPromptText(int count);

signals:
    void libraryCleared();
};

}  // namespace pelmar
