#pragma once

#include "client/Prompts.h"
#include "client/StatoFinestra.h"
#include "client/StatusReader.h"
#include "client/VariableAccess.h"

#include <QAbstractSocket>
#include <QMainWindow>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace platform::hosting {
class Form;
}

namespace client {

class Dialog;
class Dialog1;
class Shape;
class Winsock;

// The operator's main window "Applicazione Client": the three modes, the
// process link to the tank server and the place of the data control QzData1.
//
// Every control, timer and menu item has the object name the system knows
// it by (Command_apri, Timer_manuale, Winsock1, ...); menu items are named
// after their command (connetti, rileva_stato_processo, ...).
class Form1 : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int PortaServer = 4444;

    // Without prompts the window asks the operator with modal dialogs.
    // Without calls on a data control given, the window makes its QzData1
    // by class from its form data; when that fails it says so once, as soon
    // as its message loop runs, and goes on as with a control that is not
    // connected.
    explicit Form1(std::unique_ptr<Prompts> prompts = {}, std::unique_ptr<VariableAccess> qzData1 = {},
                   QWidget* parent = nullptr);
    ~Form1() override;

    const StatoFinestra& stato() const { return m_stato; }

    // The data control the window reads and writes controller variables with.
    VariableAccess& QzData1() const { return *m_qzData1; }
    // Null: no control, every call answers "not connected".
    void setQzData1(std::unique_ptr<VariableAccess> qzData1);

    // The program always connects to PortaServer; tests point it at a
    // server that listens on a free port.
    void setServerPort(quint16 port) { m_serverPort = port; }

    // "il finecorsa-pieno vale: ..., ..." for a process state.
    static QString testoStato(const StatoProcesso& stato);
    // A controller value as the operator reads it; nothing for an empty one.
    static QString testoValore(const platform::com::Variant& valore);

public slots:
    // Menu "connessione"
    void connetti_Click();
    void disconnetti_Click();
    // Menu "modalità"
    void completamente_manuale_Click();
    void read_write_manuale_Click();
    void completamente_automatico_Click();
    // Menu "esegui"
    void leggi_variabile_Click();
    void scrivi_variabile_Click();
    void invia_variabile_Click();
    void rileva_stato_processo_Click();
    // Menu "visualizza"
    void comandi_processo_Click();
    void stato_connessione_Click();
    void ip_server_Click();
    // Menu "help"
    void morsettiera_virtuale_Click();
    void indirizzi_orvik_Click();

    void Command_apri_Click();
    void Command_chiudi_Click();
    void Command_stop_Click();

    void box_destinazione_Click();
    void box_valore_Click();
    void box_variabile_Click();
    void Box_valore2_Click();

    void Timer_manuale_Timer();
    void Timer_automatico_Timer();

    void Winsock1_Connect();
    void Winsock1_DataArrival(qint64 bytesTotal);
    // The connect the menu started failed at once (no address, unknown
    // host, refused): the operator is told; the connection state stays.
    void Winsock1_ConnectFailed(QAbstractSocket::SocketError error);

    // Sends comando when connected, else turns the indicator yellow.
    void invia_comando();
    // Sends comando when connected (that is how the state is asked for),
    // else tells the operator to connect first.
    void rileva();

signals:
    // A status text of the process server was read and handled.
    void processStateReceived(const StatoProcesso& stato);

private:
    void createControls();
    void createMenus();
    void Form_Load();
    enum class TimerAttivo {
        Manuale,
        Automatico
    };
    enum class Pulsanti {
        Abilitati,
        Disabilitati
    };
    void setModalita(QLatin1String modalita, TimerAttivo timer, Pulsanti pulsanti);
    void premiPulsante(QStringView coppiaValvole);
    // One status text read from the process server.
    void applicaStato(const StatoProcesso& stato);
    void scriviIngressi();
    // QzData1 made by class and loaded from the form data.
    void creaQzData1();
    // A whole number typed by the operator; none when the box was cancelled
    // or left empty, or (with a message) when the text is not one.
    std::optional<qint32> chiediNumero(const QString& prompt, const QString& title);
    // Asks for valore_scrittura; false when no number came.
    bool chiediValoreScrittura();
    // Asks for an address and a value, then writes.
    void chiediEScriviVariabile();
    void scriviVariabile();
    // The digit box_valore asks for, if any.
    std::optional<QChar> cifraScelta() const;

    std::unique_ptr<Prompts> m_prompts;
    // Hosts QzData1 when the window made it itself: declared before the
    // calls on it, so that they go first.
    std::unique_ptr<platform::hosting::Form> m_formHost;
    std::unique_ptr<VariableAccess> m_qzData1;
    StatoFinestra m_stato;
    StatusReader m_reader;
    quint16 m_serverPort = PortaServer;

    QPushButton* Command_apri = nullptr;
    QPushButton* Command_chiudi = nullptr;
    QPushButton* Command_stop = nullptr;
    QLabel* Label_stato = nullptr;
    Shape* Shape1 = nullptr;
    QLabel* Label_ip_server = nullptr;
    QComboBox* box_destinazione = nullptr;
    QComboBox* box_valore = nullptr;
    QComboBox* box_variabile = nullptr;
    QComboBox* Box_valore2 = nullptr;
    QTimer* Timer_manuale = nullptr;
    QTimer* Timer_automatico = nullptr;
    Winsock* Winsock1 = nullptr;
    Dialog* m_dialog = nullptr;
    Dialog1* m_dialog1 = nullptr;
};

} // namespace client
