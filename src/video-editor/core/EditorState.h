#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

// The small status types of one video editor window, published by its
// VideoEditorModel and shown by its views.
namespace pelmar {

// The inspector's panes; the raw value is the pane's caption.
enum class InspectorTab { background, camera, audio, cursor, marks, zoom };
inline constexpr std::array<InspectorTab, 6> kAllInspectorTabs{InspectorTab::background, InspectorTab::camera,
                                                               InspectorTab::audio,      InspectorTab::cursor,
                                                               InspectorTab::marks,      InspectorTab::zoom};
// "Background", "Camera", "Audio", "Cursor", "Marks", "Zoom".
QString rawValue(InspectorTab tab);
// The tab whose caption is exactly `raw`.
std::optional<InspectorTab> inspectorTab(QStringView raw);

// The preview's status: loading until the first build ends.
struct PreviewState {
    enum class Kind { loading, ready, failed };
    Kind kind = Kind::loading;
    QString message;  // failed only: the error's sentence

    static PreviewState loading() { return {}; }
    static PreviewState ready() { return {Kind::ready, {}}; }
    static PreviewState failed(QString message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const PreviewState&) const = default;
};

// The autosave's status.
struct SaveState {
    enum class Kind { saved, saving, failed };
    Kind kind = Kind::saved;
    QString message;  // failed only: the error's sentence

    static SaveState saved() { return {}; }
    static SaveState saving() { return {Kind::saving, {}}; }
    static SaveState failed(QString message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const SaveState&) const = default;
};

// The export sheet and the export's progress.
struct ExportState {
    struct Hidden {};
    struct Form {};
    struct Running {
        double progress = 0;  // 0 to 1 as the renderer reports it
        QDateTime startedAt;
    };
    struct Done {
        std::filesystem::path url;
        std::int64_t bytes = 0;  // 0 when unreadable
    };
    struct Failed {
        QString message;
    };
    std::variant<Hidden, Form, Running, Done, Failed> value{Hidden{}};

    static ExportState hidden() { return {}; }
    static ExportState form() { return {Form{}}; }
    static ExportState running(double progress, QDateTime startedAt) { return {Running{progress, startedAt}}; }
    static ExportState done(std::filesystem::path url, std::int64_t bytes) { return {Done{std::move(url), bytes}}; }
    static ExportState failed(QString message) { return {Failed{std::move(message)}}; }

    bool isHidden() const { return std::holds_alternative<Hidden>(value); }
    bool isForm() const { return std::holds_alternative<Form>(value); }
    bool isRunning() const { return std::holds_alternative<Running>(value); }
    bool isDone() const { return std::holds_alternative<Done>(value); }
    bool isFailed() const { return std::holds_alternative<Failed>(value); }
};

}  // namespace pelmar
