#pragma once

// A main window whose boxes are answered by the test and whose controller
// variables are recorded.

#include "client/DispatchVariableAccess.h"
#include "client/Form1.h"
#include "client/Prompts.h"
#include "client/Shape.h"
#include "client/VariableAccess.h"
#include "client/Winsock.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <vector>

using namespace client;

class ScriptedPrompts final : public Prompts {
public:
    struct Box {
        QString text;
        QString title;
        friend bool operator==(const Box&, const Box&) = default;
    };

    void messageBox(const QString& text, const QString& title) override { messages.push_back({text, title}); }
    QString inputBox(const QString& prompt, const QString& title, const QString& defaultText) override
    {
        inputs.push_back({prompt, title});
        defaults << defaultText;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }

    std::vector<Box> messages;
    std::vector<Box> inputs;
    QStringList defaults;
    QStringList answers; // for the input boxes, in order; then empty texts
};

// Records every call, in order, and answers reads from a table.
class RecordingVariableAccess final : public VariableAccess {
public:
    bool isAvailable() const override { return true; }
    HRESULT ReadVariable(const QString& name, platform::com::Variant& target) override
    {
        calls << QStringLiteral("read ") + name;
        if (!values.contains(name))
            return E_FAIL;
        target = values.value(name);
        return S_OK;
    }
    HRESULT WriteVariable(const QString& name, qint32 value) override
    {
        calls << QStringLiteral("write %1 %2").arg(name).arg(value);
        return S_OK;
    }

    QStringList calls;
    QMap<QString, platform::com::Variant> values;
};

inline QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

struct FormFixture {
    enum class Access {
        None,      // no data control: every call answers "not connected"
        Recording, // calls recorded, reads answered by the test
        ByClass    // the window makes QzData1 by class, as the program does
    };

    explicit FormFixture(Access access = Access::None)
    {
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts = scripted.get();
        std::unique_ptr<VariableAccess> variables;
        if (access == Access::None)
            variables = std::make_unique<DispatchVariableAccess>();
        if (access == Access::Recording) {
            auto recording = std::make_unique<RecordingVariableAccess>();
            this->variables = recording.get();
            variables = std::move(recording);
        }
        form = std::make_unique<Form1>(std::move(scripted), std::move(variables));
    }

    template <typename T>
    T* child(const char* name) const
    {
        return form->findChild<T*>(QLatin1String(name));
    }
    QAction* action(const char* name) const { return child<QAction>(name); }
    // The operator picks an item of a combo box, or types a text that is
    // none of them into it, and its click handler runs.
    void pick(const char* box, const QString& text) const
    {
        auto* b = child<QComboBox>(box);
        const int i = b->findText(text);
        if (i >= 0)
            b->setCurrentIndex(i);
        else
            b->setEditText(text);
        emit b->activated(i);
    }
    void trigger(const char* name) const { action(name)->trigger(); }
    QColor indicator() const { return child<Shape>("Shape1")->FillColor(); }
    Winsock* socket() const { return child<Winsock>("Winsock1"); }

    ScriptedPrompts* prompts = nullptr;
    RecordingVariableAccess* variables = nullptr;
    std::unique_ptr<Form1> form;
};
