#pragma once
// The progress display of a connection search, with the user's abort.
#include <functional>
#include <memory>

class SearchProgress {
public:
    virtual ~SearchProgress() = default;
    virtual void Start() = 0;
    // Advances the display; called before each attempt and while one waits.
    virtual void DrawProgress() = 0;
    // The user asked to stop the search.
    virtual bool Aborted() = 0;
};

using SearchProgressFactory = std::function<std::unique_ptr<SearchProgress>()>;

// A small window with an abort button, parented to the open modal dialog or
// the main window. Runs without a window (never aborted) when there is no GUI
// application or the server runs unattended.
std::unique_ptr<SearchProgress> CreateSearchProgressWindow();
