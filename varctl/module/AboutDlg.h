#pragma once

#include <QDialog>

#include <string>
#include <string_view>

class QLabel;

namespace varctl::module {

// The About box of the data control: template 22000, "Info", 240 x 157 dialog
// units in MS Sans Serif 8. It shows the product title, and the version and
// revision that the machine's registry records under
// "SOFTWARE\VEXMOR\PLENDO\KESTO". Nothing is written anywhere.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    enum ItemId : int {
        IDOK = 1,
        IDC_TITLE = 22001,
        IDC_NOTE = 22002,
        IDC_VERSION = 22003,
        IDC_REVISION = 22007,
        IDC_REVISION_LABEL = 22008,
    };

    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // The product title, shown after "Dunmar Computing : "; empty until set.
    void SetProductTitle(std::string title) { m_productTitle = std::move(title); }
    const std::string& ProductTitle() const { return m_productTitle; }

    // Shows the box modally; returns when OK (or Escape) closes it.
    int DoModal();

    // The text a static item holds, mnemonic ampersands doubled as stored;
    // empty for an id the template does not have.
    std::string GetDlgItemText(int id) const;
    QWidget* GetDlgItem(int id) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Fills the items when the box is first shown.
    void OnInitDialog();
    void SetDlgItemText(int id, std::string_view text);
    QLabel* label(int id) const;

    std::string m_productTitle;
    bool m_initialized = false;
};

// What the control's AboutBox method runs: the box with the control's type
// name as its product title, modal, without a parent.
void RunAboutBox(std::string_view productTitle);

} // namespace varctl::module
