#pragma once

// Qt's own dialogs and buttons, made to fit the program: their captions, their state.

class QCoreApplication;
class QObject;

// Message boxes as wide as their caption needs: a narrow box would have its
// title cut by the window manager ("Orvane摄… 软件2016").
void WidenMessageBoxesForTheirCaptions(QCoreApplication& application);

// Some window managers draw minimise and maximise on every window whatever the
// hints say (Openbox does), and minimising a modal dialog there takes the
// window it belongs to along: the user is left with nothing to click. Any
// dialog (message boxes and file dialogs too) put into either state goes back
// to normal and brings its window back. Returns the filter (owned by the
// application).
QObject* KeepDialogsInNormalState(QCoreApplication& application);
