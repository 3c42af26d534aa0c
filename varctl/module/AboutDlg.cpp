/*
 * Builds the About dialog from a fixed table of items laid out in dialog units and tags each
 * widget with its item id as a property, which is how GetDlgItem, GetDlgItemText and
 * SetDlgItemText find items by id. Text items keep the text as set in a second property and
 * display it with mnemonic ampersands resolved. The first show runs OnInitDialog, which fills the
 * title and reads version and revision from a registry key, doubling their ampersands so they
 * display literally. RunAboutBox creates the dialog, sets its title and runs it modally.
 */
#include "varctl/module/AboutDlg.h"

#include "varctl/module/ModuleResources.h"

#include "platform/hosting/DialogUnits.h"
#include "platform/registry/RegistryKey.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <array>
#include <optional>

namespace varctl::module {

namespace {

using platform::hosting::DialogUnits;

using platform::registry::Access;
using platform::registry::Hive;
using platform::registry::RegistryKey;

// formatTitle replaces the single "%s" here with the product title.
constexpr const char* kTitleFormat = "Dunmar Computing : %s";
constexpr const char* kProductKey = "SOFTWARE\\VEXMOR\\PLENDO\\KESTO";
// A value must fit a 255-byte buffer with its terminator; a doubled text
// stops at 254 characters.
constexpr std::size_t kValueBuffer = 255;
// The limit counts output characters, so a doubled text of 254 characters plus its terminator fits
// kValueBuffer.
constexpr std::size_t kDoubledLimit = 254;
// Template items with this id can never be looked up, because GetDlgItem returns null for it.
constexpr int kNoId = -1;

enum class ItemKind {
    Icon,
    Text,
    EtchedLine,
    DefaultButton
};

// One item of the dialog template; the rectangle in dialog units.
struct TemplateItem {
    ItemKind kind;
    int id;
    const char* text;
    int x, y, width, height;
};

constexpr int kTemplateWidth = 240;
constexpr int kTemplateHeight = 157;
// The table order is the order in which children are created; a text item taller than 8 units,
// here only the note at 16, word-wraps.
constexpr std::array<TemplateItem, 10> kTemplate{{
    {ItemKind::Icon, kNoId, "", 11, 17, 20, 20},
    {ItemKind::Text, CAboutDlg::IDC_TITLE, "", 40, 10, 193, 8},
    {ItemKind::Text, kNoId, "Data access for soft-controller engines", 40, 25, 193, 8},
    {ItemKind::Text, CAboutDlg::IDC_NOTE, "Reads, writes and binds engine variables from any form.", 40, 37,
     193, 16},
    {ItemKind::Text, kNoId, "Version:", 40, 62, 60, 8},
    {ItemKind::Text, CAboutDlg::IDC_VERSION, "", 105, 62, 128, 8},
    {ItemKind::Text, CAboutDlg::IDC_REVISION_LABEL, "Revision No.:", 40, 74, 60, 8},
    {ItemKind::Text, CAboutDlg::IDC_REVISION, "", 105, 74, 128, 8},
    {ItemKind::EtchedLine, kNoId, "", 7, 128, 226, 1},
    {ItemKind::DefaultButton, CAboutDlg::IDOK, "OK", 95, 136, 50, 14},
}};

// Every widget gets kIdProperty; only text items get kTextProperty.
constexpr const char* kIdProperty = "dialogItemId";
constexpr const char* kTextProperty = "dialogItemText";

// A static text shows "&&" as one ampersand and takes a single "&" as the
// mark of the next character, which it does not show.
QString shownText(std::string_view text)
{
    // Example: "A&&B" shows as "A&B", "&Ok" shows as "Ok", and a lone trailing "&" is dropped.
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // Skipping the '&' makes the next character be appended as is, so the second '&' of a
            // pair survives.
            if (++i == text.size())
                break;
        }
        shown += text[i];
    }
    return QString::fromStdString(shown);
}

std::string doubleAmpersands(std::string_view text)
{
    // Example: "R&D" becomes "R&&D", which shownText then displays as "R&D".
    std::string doubled;
    for (char c : text) {
        // The check runs before each input character, so any input past the limit is dropped.
        if (doubled.size() >= kDoubledLimit)
            break;
        doubled += c;
        if (c == '&' && doubled.size() < kDoubledLimit)
            doubled += '&';
    }
    return doubled;
}

// The item keeps the text as set; it shows it as a static text does.
void setItemText(QLabel* item, std::string_view text)
{
    // The raw text is stored so that GetDlgItemText returns it with doubled ampersands intact, not
    // the displayed form.
    item->setProperty(kTextProperty, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    item->setText(shownText(text));
}

std::optional<std::string> readText(const RegistryKey& key, std::string_view name)
{
    std::string text;
    // Any result other than success from queryString, including for a missing value, yields
    // nullopt.
    if (key.queryString(name, text, kValueBuffer) != ERROR_SUCCESS)
        return std::nullopt;
    return text;
}

std::string formatTitle(const std::string& productTitle)
{
    std::string title = kTitleFormat;
    // With title "X" the result is the format with "%s" replaced by "X"; the constant always
    // contains "%s", so find succeeds.
    title.replace(title.find("%s"), 2, productTitle);
    return title;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Info"));
    // The font must be set before DialogUnits is built, since the unit-to-pixel conversion is
    // taken from it.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    const DialogUnits units(font());
    for (const TemplateItem& item : kTemplate) {
        QWidget* w = nullptr;
        switch (item.kind) {
        case ItemKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(LibraryIcon());
            icon->setScaledContents(true);
            w = icon;
            break;
        }
        case ItemKind::Text: {
            auto* text = new QLabel(this);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(item.height > 8);
            w = text;
            break;
        }
        case ItemKind::EtchedLine: {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            w = line;
            break;
        }
        case ItemKind::DefaultButton: {
            auto* ok = new QPushButton(QString::fromUtf8(item.text), this);
            ok->setDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            w = ok;
            break;
        }
        }
        // Widgets of kind DefaultButton, Icon and EtchedLine are tagged too, so GetDlgItem can
        // return them, but label() yields null for them.
        w->setProperty(kIdProperty, item.id);
        w->setGeometry(units.rect(item.x, item.y, item.width, item.height));
        if (item.kind == ItemKind::Text)
            setItemText(static_cast<QLabel*>(w), item.text);
    }
    // Fixed size: the template's 240 by 157 units converted with the same font units, so the
    // dialog cannot be resized.
    setFixedSize(units.x(kTemplateWidth), units.y(kTemplateHeight));
}

CAboutDlg::~CAboutDlg() = default;

int CAboutDlg::DoModal() { return exec(); }

QWidget* CAboutDlg::GetDlgItem(int id) const
{
    if (id == kNoId)
        return nullptr;
    // Only direct children are searched and the first match wins; a widget without the property
    // reads as 0, an id the template does not use.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->property(kIdProperty).toInt() == id)
            return w;
    }
    return nullptr;
}

std::string CAboutDlg::GetDlgItemText(int id) const
{
    const QLabel* l = label(id);
    // Returns empty for a non-label such as IDOK, because qobject_cast to QLabel fails.
    return l ? l->property(kTextProperty).toString().toStdString() : std::string();
}

QLabel* CAboutDlg::label(int id) const { return qobject_cast<QLabel*>(GetDlgItem(id)); }

void CAboutDlg::SetDlgItemText(int id, std::string_view text)
{
    // Ids that are not labels are ignored silently.
    if (QLabel* l = label(id))
        setItemText(l, text);
}

void CAboutDlg::showEvent(QShowEvent* event)
{
    // The flag makes the fill run once per dialog, even if it is shown again.
    if (!m_initialized) {
        m_initialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CAboutDlg::OnInitDialog()
{
    SetDlgItemText(IDC_TITLE, m_productTitle);
    SetDlgItemText(IDC_VERSION, "???");
    SetDlgItemText(IDC_REVISION, "");
    SetDlgItemText(IDC_TITLE, formatTitle(m_productTitle));

    bool revisionShown = false;
    RegistryKey key;
    // If the key cannot be opened, the placeholders remain and the revision label is hidden.
    if (RegistryKey::open(Hive::LocalMachine, kProductKey, Access::Read, key) == ERROR_SUCCESS) {
        if (auto version = readText(key, "Version"))
            SetDlgItemText(IDC_VERSION, doubleAmpersands(*version));
        if (auto revision = readText(key, "Corr")) {
            SetDlgItemText(IDC_REVISION, doubleAmpersands(*revision));
            revisionShown = true;
        }
    }
    // Only the label is hidden; the revision item stays, holding an empty text.
    if (!revisionShown)
        GetDlgItem(IDC_REVISION_LABEL)->hide();
}

void RunAboutBox(std::string_view productTitle)
{
    // A stack dialog without a parent; DoModal blocks until it closes, then the dialog is
    // destroyed.
    CAboutDlg dlg;
    dlg.SetProductTitle(std::string(productTitle));
    dlg.DoModal();
}

} // namespace varctl::module
