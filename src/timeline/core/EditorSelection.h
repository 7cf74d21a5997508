#pragma once

#include <QUuid>

namespace pelmar {

// The selected segment, zoom or timed mark, by id. Not stored.
struct EditorSelection {
    enum class Kind { video, zoom, mark };
    Kind kind = Kind::video;
    QUuid id;

    static EditorSelection video(QUuid id) { return {Kind::video, id}; }
    static EditorSelection zoom(QUuid id) { return {Kind::zoom, id}; }
    static EditorSelection mark(QUuid id) { return {Kind::mark, id}; }
    bool operator==(const EditorSelection&) const = default;
};

}  // namespace pelmar
