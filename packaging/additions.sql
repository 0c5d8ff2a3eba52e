-- What wixl cannot express, added to the package it built (see build-msi.sh).
-- The Start-menu shortcut points at Kestrell.exe itself (wixl makes only advertised ones).
UPDATE `Shortcut` SET `Target` = '[#KestrellExe]' WHERE `Shortcut` = 'KestrellShortcut'
-- Start with Windows unless AUTOSTART=0.
UPDATE `Component` SET `Condition` = 'AUTOSTART <> "0"' WHERE `Component` = 'Autostart'
-- Fisk.ini belongs to the shop: its component is permanent, so uninstall leaves it.
UPDATE `Component` SET `Attributes` = 16 WHERE `Component` = 'Settings'
-- Fisk.ini gets the watched directory only where it has none (IniFile action 1,
-- "create line"): a first install writes it, repair and upgrade keep what is there.
-- There is no RemoveIniValues: nothing ever takes it out again.
CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL LOCALIZABLE, `DirProperty` CHAR(72), `Section` CHAR(96) NOT NULL LOCALIZABLE, `Key` CHAR(128) NOT NULL LOCALIZABLE, `Value` CHAR(255) NOT NULL LOCALIZABLE, `Action` SHORT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY `IniFile`)
INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_`) VALUES ('FiskDirectory', 'Fisk.ini', 'INSTALLDIR', 'FiscPrint', 'directory', '[WATCHDIR]', 1, 'Settings')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteIniValues', 5100)
