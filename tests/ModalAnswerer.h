/*
 * Polls for an active modal message box with a timer, records its text and icon, and clicks a
 * button on it. The timer fires inside the nested event loop that a modal box runs, so the test's
 * own call can stay blocked meanwhile.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

// Answers the message boxes a dialog shows while a test drives it, and keeps
// their texts: each box met gets the next answer (OK when none are left).
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::vector<QMessageBox::StandardButton> answers = {}) : m_answers(std::move(answers))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        m_timer.start(10);
    }

    const std::vector<std::string>& Texts() const { return m_texts; }
    const std::vector<QMessageBox::Icon>& Icons() const { return m_icons; }

private:
    void Answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box can still be active at the next tick; the property keeps it from using up a
        // second answer.
        if (box == nullptr || box->property("answered").toBool()) {
            return;
        }
        box->setProperty("answered", true);
        m_texts.push_back(box->text().toStdString());
        m_icons.push_back(box->icon());
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.erase(m_answers.begin());
        }
        QAbstractButton* button = box->button(answer);
        if (button == nullptr) {
            button = box->buttons().value(0);
        }
        // Deferred so that this handler returns before the click closes the box.
        QTimer::singleShot(0, button, &QAbstractButton::click);
    }

    std::vector<QMessageBox::StandardButton> m_answers;
    std::vector<std::string> m_texts;
    std::vector<QMessageBox::Icon> m_icons;
    QTimer m_timer;
};
