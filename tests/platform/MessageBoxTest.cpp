/*
 * Checks how a message box gets its answer, from a responder, from unattended mode or from a real
 * Qt dialog. A responder is asked first; without one, unattended mode logs the text and gives the
 * default answer, and otherwise a modal box opens and blocks until it is closed. The responder,
 * the nobody-watching flag and the VIREON_UNATTENDED variable are process-wide, so TearDown resets
 * all three. The Qt tests need a timer to act on the box, because the call that shows it does not
 * return before.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "Application.h"
#include "Language.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "TempDir.h"

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { LogFile::Instance().SetPath(dir.File("a.log")); }
    void TearDown() override {
        ::unsetenv("VIREON_UNATTENDED");
        // Responders in these tests capture local variables by reference, so none may outlive its
        // test.
        MessageBox::SetResponder(nullptr);
        MessageBox::SetNobodyWatching(false);
    }
    TempDir dir;
};

TEST_F(MessageBoxTest, UnattendedLogsTheTextAndAnswersTheDefaultButton) {
    ::setenv("VIREON_UNATTENDED", "1", 1);
    struct Case {
        int style;
        bool error;
        int expected;
    };
    // The default is the answer that commits to nothing where there is a choice: Cancel for
    // OkCancel, No for YesNo. Being an error box does not change it.
    const Case cases[] = {
        {MessageBox::OkOnly, false, MessageBox::Ok},
        {MessageBox::OkCancel, false, MessageBox::Cancel},
        {MessageBox::YesNo, false, MessageBox::No},
        {MessageBox::YesNo, true, MessageBox::No},
        {MessageBox::OkOnly, true, MessageBox::Ok},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string text = "box " + std::to_string(n++);
        int answer = c.error ? MessageBox::ShowError(text, c.style) : MessageBox::Show(text, c.style, nullptr, "Title");
        EXPECT_EQ(answer, c.expected) << text;
        // The number in the text ties the entry to its own case, and the newline shows that
        // nothing follows the text in the entry.
        EXPECT_NE(dir.Read("a.log").find("[MessageBox] " + text + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(MessageBox::ShowWarning("warned", 0x40 | 0x100), MessageBox::No);   // extra style bits
}

TEST_F(MessageBoxTest, ResponderSeesTheBoxAndAnswers) {
    ::setenv("VIREON_UNATTENDED", "1", 1);   // a responder takes precedence
    std::vector<MessageBox::Request> seen;
    MessageBox::SetResponder([&](const MessageBox::Request& r) {
        // The request is copied, since the checks read it after the call has returned.
        seen.push_back(r);
        return MessageBox::Yes;
    });
    EXPECT_EQ(MessageBox::ShowError("Quit?", MessageBox::YesNo, nullptr, "Error"), MessageBox::Yes);
    // The responder's answer is passed on as it is, even a Yes for a box that has only OK and
    // Cancel.
    EXPECT_EQ(MessageBox::ShowWarning("Careful", MessageBox::OkCancel), MessageBox::Yes);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Error");
    EXPECT_EQ(seen[0].text, "Quit?");
    EXPECT_EQ(seen[0].style, MessageBox::YesNo);
    EXPECT_TRUE(seen[0].error);
    EXPECT_TRUE(seen[1].warning);
    EXPECT_FALSE(seen[1].error);
    // A box answered by a responder is not logged, although the variable is set to 1 here.
    EXPECT_EQ(dir.Read("a.log"), "");
}

TEST_F(MessageBoxTest, UnattendedOnlyWithOne) {
    ::setenv("VIREON_UNATTENDED", "0", 1);
    int calls = 0;
    // Not unattended: the box would be shown, so the responder must be asked.
    MessageBox::SetResponder([&](const MessageBox::Request&) { return ++calls, MessageBox::Ok; });
    // The responder has to be in place by now: with the value 0 and no responder a real box would
    // open and wait for a user.
    MessageBox::Show("x", MessageBox::OkOnly);
    EXPECT_EQ(calls, 1);
}

// Where nobody can see the boxes (the server without a display) they are
// unattended unless VIREON_UNATTENDED=0 asks for them; "1" holds everywhere.
TEST_F(MessageBoxTest, NobodyWatchingIsUnattendedUnlessAskedOtherwise) {
    struct Case {
        const char* variable;  // nullptr: unset
        bool nobodyWatching;
        bool unattended;
    } cases[] = {{nullptr, false, false}, {nullptr, true, true}, {"0", true, false},
                 {"0", false, false},     {"1", false, true},    {"1", true, true}};
    for (const Case& c : cases) {
        if (c.variable)
            ::setenv("VIREON_UNATTENDED", c.variable, 1);
        else
            ::unsetenv("VIREON_UNATTENDED");
        MessageBox::SetNobodyWatching(c.nobodyWatching);
        int asked = 0;
        // A responder is set only where a box is expected. It would take precedence in the
        // unattended cases too, and their default answer would never be reached.
        if (!c.unattended) MessageBox::SetResponder([&](const MessageBox::Request&) { return ++asked, MessageBox::Yes; });
        const std::string what = std::string(c.variable ? c.variable : "unset") + (c.nobodyWatching ? ", nobody" : "");
        ASSERT_EQ(MessageBox::IsUnattended(), c.unattended) << what;  // else a real box would wait
        // Unattended, the question is logged and answered No without a box.
        EXPECT_EQ(MessageBox::Show("Go on?", MessageBox::YesNo), c.unattended ? MessageBox::No : MessageBox::Yes)
            << what;
        EXPECT_EQ(asked, c.unattended ? 0 : 1) << what;
        // The responder refers to this round's counter, and the next round may be an unattended
        // one that must run without it.
        MessageBox::SetResponder(nullptr);
    }
}

// The Qt box: once it is open, act on it as a user would.
int ShowAndAct(int style, const std::function<void(QMessageBox*)>& act) {
    // Qt widgets need an application object before the first one is created.
    Application::EnsureInstance();
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Show blocks in the box's own event loop, which still delivers timer events. The timer
    // therefore looks every 10 ms until a modal message box is active; before that the cast gives
    // null and the tick does nothing.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before acting, so that no later tick acts on the same box again.
            timer->stop();
            act(box);
        }
    });
    timer->start();
    int answer = MessageBox::Show("question", style);
    // The timer has no parent to delete it, and it is no longer needed once the box has closed.
    delete timer;
    return answer;
}

TEST_F(MessageBoxTest, QtBoxMapsButtonsToAnswers) {
    struct Case {
        int style;
        QMessageBox::StandardButton button;
        int expected;
    };
    const Case cases[] = {
        {MessageBox::OkOnly, QMessageBox::Ok, MessageBox::Ok},
        {MessageBox::OkCancel, QMessageBox::Ok, MessageBox::Ok},
        {MessageBox::OkCancel, QMessageBox::Cancel, MessageBox::Cancel},
        {MessageBox::YesNo, QMessageBox::Yes, MessageBox::Yes},
        {MessageBox::YesNo, QMessageBox::No, MessageBox::No},
    };
    for (const Case& c : cases) {
        int answer = ShowAndAct(c.style, [&](QMessageBox* box) {
            ASSERT_NE(box->button(c.button), nullptr);
            box->button(c.button)->click();
        });
        EXPECT_EQ(answer, c.expected) << c.style << " " << c.button;
    }
}

// Closing the box (Escape, the window's close button) is the default answer,
// never a Yes.
TEST_F(MessageBoxTest, QtBoxClosedGivesTheDefaultAnswer) {
    for (int style : {MessageBox::OkOnly, MessageBox::OkCancel, MessageBox::YesNo}) {
        // Rejecting the dialog is what Qt does when the user presses Escape.
        int answer = ShowAndAct(style, [](QMessageBox* box) { box->reject(); });
        EXPECT_EQ(answer, MessageBox::DefaultAnswer(style)) << style;
    }
}

// The buttons' texts are the language's, not Qt's English ones.
TEST_F(MessageBoxTest, QtBoxButtonsSpeakTheLanguage) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadText reads it.
    std::ofstream(dir.File("Talvex.de.txt")) << "[TXBottomBitmapButtonBar]\n0 = OK\n1 = Abbrechen\n4 = Ja\n5 = Nein\n";
    // The list file does not exist, which leaves the built-in English and German, so code 49 can
    // be chosen below.
    Language::CreateLanguage(dir.File("none.LNG"));
    ASSERT_TRUE(Language::SetLanguageByCountryCode(49));
    ASSERT_TRUE(Text::LoadText(dir.File("Talvex"), 49));
    std::vector<std::string> texts;
    auto record = [&](QMessageBox* box) {
        // The texts are copied while the box is still open; rejecting it afterwards lets Show
        // return.
        for (QAbstractButton* button : box->buttons()) texts.push_back(button->text().toStdString());
        box->reject();
    };
    ShowAndAct(MessageBox::YesNo, record);
    ShowAndAct(MessageBox::OkCancel, record);
    // The fixture's TearDown resets only the message box state, so the texts and the language are
    // put back here for later tests.
    Text::FreeResources();
    Language::SetLanguageByCountryCode(1);
    // Sorted so that the order in which a box lists its buttons does not matter. The two boxes
    // together give four texts.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Abbrechen", "Ja", "Nein", "OK"}));
}

}  // namespace
