<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../core/inital.cpp" line="126"/>
        <source>Communications between the agent and the UPS fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="127"/>
        <source>Battery fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="128"/>
        <source>Battery operation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="129"/>
        <source>Battery low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="130"/>
        <source>Battery EOD</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="131"/>
        <source>Temperature overrun MAX-value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="132"/>
        <source>Input fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="133"/>
        <source>Output fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="134"/>
        <source>Load overrun MAX-value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="135"/>
        <source>Bypass operation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="136"/>
        <source>Bypass fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="137"/>
        <source>The UPS output has shutdown as requested</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="138"/>
        <source>The entire UPS has shutdown as commanded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="139"/>
        <source>Charger subsystem fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="140"/>
        <source>UPS output off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="141"/>
        <source>UPS off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="142"/>
        <source>Fan fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="143"/>
        <source>Fuse fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="144"/>
        <source>UPS fault</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="145"/>
        <source>Last diagnostic test failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="146"/>
        <source>UPS is awaiting the return of input power</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="147"/>
        <source>A upsShutdownAfterDelay countdown is underway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="148"/>
        <source>The UPS will turn off power to the load</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="149"/>
        <source>A test is in progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="150"/>
        <source>Rectifier operating</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="151"/>
        <source>Inverter operating</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="152"/>
        <source>Battery discharging</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="153"/>
        <source>Battery boost charging</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="154"/>
        <source>Battery switch open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="155"/>
        <source>Input switch open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="156"/>
        <source>Output switch open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="157"/>
        <source>Bypass switch open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="158"/>
        <source>Backup UPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="161"/>
        <source>Communications between agent and UPS normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="162"/>
        <source>Battery normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="163"/>
        <source>Utility supply normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="164"/>
        <source>Battery voltage normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="165"/>
        <source>Battery resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="166"/>
        <source>Temperature normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="167"/>
        <source>Input normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="168"/>
        <source>Output normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="169"/>
        <source>The output load normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="170"/>
        <source>Inverter operation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="171"/>
        <source>Bypass normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="172"/>
        <source>The UPS output not shutdown as requested</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="173"/>
        <source>The entire UPS not shutdown as commanded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="174"/>
        <source>Charger subsystem normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="175"/>
        <source>UPS output on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="176"/>
        <source>UPS on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="177"/>
        <source>Fan normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="178"/>
        <source>Fuse normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="179"/>
        <source>UPS normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="180"/>
        <source>Last diagnostic test success</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="181"/>
        <source>UPS is not awaiting the return of input power</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="182"/>
        <source>No a upsShutdownAfterDelay countdown is underway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="183"/>
        <source>The UPS will not turn off power to the load</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="184"/>
        <source>No a test is in progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="185"/>
        <source>Rectifier stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="186"/>
        <source>Inverter stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="187"/>
        <source>Battery charging</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="188"/>
        <source>Battery float charging</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="189"/>
        <source>Battery switch close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="190"/>
        <source>Input switch close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="191"/>
        <source>Output switch close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="192"/>
        <source>Bypass switch close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="193"/>
        <source>Online UPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="224"/>
        <source>Other Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="224"/>
        <source>None Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="225"/>
        <source>Utility Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="225"/>
        <source>Bypass Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="226"/>
        <source>Battery Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="226"/>
        <source>Booster Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="227"/>
        <source>Reducer Supply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="233"/>
        <source>Battery State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="234"/>
        <source>Battery Life(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="235"/>
        <source>Remaining Battery Time(min)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="236"/>
        <source>Remaining Battery Capacity(%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="237"/>
        <source>Battery Voltage(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="238"/>
        <source>Battery Current(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="239"/>
        <source>Battery Temperature(`C)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="240"/>
        <source>Number of mains failure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="241"/>
        <source>Input Voltage(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="242"/>
        <source>Input Current(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="243"/>
        <source>Input Frequency(Hz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="244"/>
        <source>Input Power(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="245"/>
        <source>Output Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="246"/>
        <source>Output Frequency(Hz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="247"/>
        <source>Output Voltage(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="248"/>
        <source>Output Current(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="249"/>
        <source>Output Power(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="250"/>
        <source>Output Load(%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="251"/>
        <source>Bypass Frequency(Hz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="252"/>
        <source>Bypass Voltage(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="253"/>
        <source>Bypass Current(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="254"/>
        <source>Bypass Power(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="255"/>
        <source>Input Voltage R/S/T(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="256"/>
        <source>Input Current R/S/T(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="257"/>
        <source>Input Frequency R/S/T(Hz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="258"/>
        <source>Input Power R/S/T(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="259"/>
        <source>Output Voltage R/S/T(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="260"/>
        <source>Output Current R/S/T(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="261"/>
        <source>Output Power R/S/T(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="262"/>
        <source>Output Load R/S/T(%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="263"/>
        <source>Bypass Voltage R/S/T(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="264"/>
        <source>Bypass Current R/S/T(A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="265"/>
        <source>Bypass Power R/S/T(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="271"/>
        <source>Rated Input Voltage(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="272"/>
        <source>Rated Input Frequency(Hz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="273"/>
        <source>Rated Output Voltage(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="274"/>
        <source>Rated Output Frequency(Hz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="275"/>
        <source>Rated Active Power(W)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="276"/>
        <source>Rated Apparent Power(VA)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="277"/>
        <source>Rated Battery-Powered Time(min)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="278"/>
        <source>Buzzer State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="279"/>
        <source>Undervoltage Point(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="280"/>
        <source>Overvoltage Point(V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="281"/>
        <source>Manufacturer Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="282"/>
        <source>UPS Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="283"/>
        <source>UPS Software Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="284"/>
        <source>UPS Ident Attached Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="285"/>
        <source>Agent Software Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="286"/>
        <source>System Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/inital.cpp" line="287"/>
        <source>Agent Location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../mainwindow/mainwindow.cpp" line="60"/>
        <location filename="../mainwindow/mainwindow.cpp" line="96"/>
        <source>Warnning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../mainwindow/mainwindow.cpp" line="60"/>
        <location filename="../mainwindow/mainwindow.cpp" line="96"/>
        <source>SNMP Create Fail!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../core/main.cpp" line="41"/>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/main.cpp" line="41"/>
        <source>The program has been in operation!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/sendtestmail.cpp" line="26"/>
        <source>Quorvalent test E-mail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../core/sendtestmail.cpp" line="27"/>
        <source>If you receive this message, your E-mail settings correct!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
