#pragma once

#include "airplay/ClientManager.h"
#include "app/AppDelegate.h"
#include "app/Controls.h"
#include "support/QtPrinters.h"
#include "support/ScriptedPrompter.h"
#include "support/TempHome.h"

// Orvanta without its window, in a home of its own: the controller, the client manager, the
// window model and a scripted prompter, wired as the program wires them; on real time, or on
// a clock the test drives. Given a data folder, it keeps what outlives a run (the pairings)
// there, as a later run over the same folder finds it.
struct HeadlessOrvanta
{
    explicit HeadlessOrvanta(Scheduler& scheduler = Scheduler::system(), const QString& dataHome = {});

    // Runs the start-up sequence.
    void launch();

    // Connects to an Apple TV on 127.0.0.1 as if discovery had resolved it; true once the
    // connection is open.
    bool connectTo(quint16 port, const QString& hostName = QStringLiteral("atv-sim.local."));

    // Connects to an Apple TV on 127.0.0.1 by its address, as "Connect to address…" and
    // --device do: it then counts as a found Apple TV. True once the connection is open.
    bool connectByAddress(quint16 port);

    TempHome home;
    Controls controls;
    ScriptedPrompter prompter;
    ClientManager clientManager;
    AppDelegate controller;
    int connectionsOpened = 0;
};
