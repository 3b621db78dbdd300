// Language table and translation helpers. Italian is the default and the
// fallback for any key missing from the current language.

export const LANGS = {
  it: {
    offlineTitle: "Nessuna connessione",
    offlineDesc: "Orvane richiede una connessione internet per funzionare.",
    offlineRetry: "Riprova",
    stepServer: "Server",
    stepProduct: "Prodotto",
    stepFolder: "Cartella",
    stepUpload: "Upload",
    serverTitle: "Configurazione Server",
    serverDesc: "Seleziona un profilo salvato o inserisci nuovi dati",
    profileLabel: "Profilo",
    profileNew: "— Nuovo —",
    profileNameLabel: "Nome profilo",
    profileNamePlaceholder: "Es: KelpraSuite",
    profileNameHint: "Un nome personalizzato per identificare questo sito",
    hostLabel: "Host",
    hostPlaceholder: "ftp.tuosito.it",
    usernameLabel: "Username",
    usernamePlaceholder: "username",
    passwordLabel: "Password",
    passwordNoSave: "Non salvare la password",
    passwordInStore: "Salvata nel portachiavi del sistema",
    passwordAsked: "Chiesta a ogni connessione",
    passwordNoticeUnavailable: "Su questo computer non c'è un portachiavi di sistema: le password dei profili restano nel file profiles.dat, che chiunque abbia Orvane può leggere. Per tenerne fuori una, scegli «Non salvare la password».",
    passwordNoticeLocked: "Il portachiavi del sistema è bloccato: finché non lo sblocchi, le password dei profili restano nel file profiles.dat, che chiunque abbia Orvane può leggere.",
    passwordNoticeOk: "Ho capito",
    portLabel: "Porta",
    protocolLabel: "Protocollo",
    basePathLabel: "Percorso base",
    basePathPlaceholder: "/",
    basePathHint: "La cartella principale del sito sul server",
    productTitle: "Seleziona Prodotto",
    productDesc: "Quale software della Kelpra Suite vuoi installare?",
    productCustom: "Personalizzato",
    productCustomDesc: "Percorso custom",
    customPathLabel: "Percorso personalizzato",
    customPathPlaceholder: "/nome-cartella/",
    folderTitle: "Seleziona Cartella",
    folderDesc: "Scegli la cartella contenente i file da caricare",
    folderBrowse: "Sfoglia ...",
    folderNone: "Nessuna cartella selezionata",
    folderContents: "Contenuto della cartella:",
    folderMore: "... e altri {n} file",
    folderTotal: "Totale: {n} file",
    folderDialogTitle: "Seleziona la cartella da caricare",
    uploadTitle: "Upload in corso",
    uploadPreparing: "Preparazione upload...",
    uploadVerifying: "Verifica cartella remota...",
    uploadConnecting: "Connessione al server...",
    uploadInProgress: "Upload in corso...",
    uploadComplete: "Upload completato!",
    uploadCompleteTitle: "Installazione completata!",
    uploadCompleteErrors: "Upload completato con errori",
    uploadCompleteErrorsTitle: "Completato con errori",
    uploadFilesIn: "{n} file caricati in {path}",
    uploadFilesErrors: "{ok} file caricati, {errors} errori",
    uploadLogComplete: "Completato! {n} file caricati.",
    uploadLogErrors: "Completato con {errors} errori su {total} file.",
    uploadLogEarlier: "… {n} righe precedenti",
    retryUpload: "Ripeti upload",
    uploadErrorConnection: "Errore durante la connessione",
    uploadErrorUpload: "Errore durante l'upload",
    uploadCancelled: "Upload annullato.",
    uploadStarting: "Avvio connessione {protocol}...",
    uploadDestination: "Percorso destinazione: {path}",
    uploadFile: "Upload: {file}",
    btnBack: "Indietro",
    btnNext: "Avanti",
    btnStartUpload: "Inizia Upload",
    btnNewInstall: "Nuova installazione",
    manageProfilesTitle: "Gestione Profili",
    profilesEmpty: "Nessun profilo salvato",
    profilesEmptyHint: "I profili salvati appariranno qui",
    btnImport: "Importa",
    btnExport: "Esporta",
    btnClose: "Chiudi",
    confirmDeleteTitle: "Conferma eliminazione",
    confirmDeleteMsg: "Sei sicuro di voler eliminare il profilo",
    btnCancel: "Annulla",
    btnDelete: "Elimina",
    folderExistsTitle: "Cartella esistente",
    folderExistsMsg: "La cartella {path} esiste già sul server.",
    folderExistsWarn: "Continuando, i file esistenti verranno sovrascritti.",
    btnUpdateApp: "Aggiorna l'app",
    btnUpdateChanged: "Aggiorna solo i file modificati",
    updateChangedNote: "Aggiorna solo i file modificati: invia i file cambiati dall'ultimo upload verso questa cartella e quelli che mancano sul server. Senza un upload precedente, un file già sul server con la stessa dimensione e non più vecchio resta com'è.",
    uploadUnchanged: "{n} file invariati, non inviati",
    uploadUpToDate: "Tutto era già aggiornato in {path}: nessun file inviato",
    uploadLogUpToDate: "Completato! Tutti i file erano già aggiornati.",
    notInPackage: "{n} file sul server non sono nel pacchetto",
    alertProfileName: "Inserisci un nome per il profilo",
    alertHostUser: "Inserisci almeno host e username",
    alertProfileSaved: "Profilo salvato!",
    alertNoProfiles: "Nessun profilo da esportare",
    alertExported: "Profili esportati!",
    alertImportedN: "Importati {n} profili!",
    alertNoProfilesFound: "Nessun profilo trovato",
    alertHost: "Inserisci l'indirizzo del server",
    alertUser: "Inserisci il nome utente",
    alertPass: "Inserisci la password",
    alertProduct: "Seleziona un prodotto",
    alertCustomPath: "Inserisci il percorso personalizzato",
    alertFolder: "Seleziona la cartella da caricare",
    tipManageProfiles: "Gestione profili",
    tipSaveProfile: "Salva profilo",
    tipDuplicate: "Duplica",
    tipDelete: "Elimina",
    profileCopySuffix: " (copia)",
    alertPortRange: "La porta deve essere un numero intero tra 1 e 65535",
    alertSaveFailed: "Profili non salvati: {error}",
    alertProfilesUnreadable:
      "Impossibile leggere il file dei profili: {error}. Il file resta com'è; al prossimo salvataggio di un profilo verrà conservato come profiles.dat.bak.",
    alertImportSkipped: "{n} profili non importati: porta fuori dall'intervallo 1–65535: {names}",
    alertUnknownProtocol:
      "Il profilo {name} ha un protocollo sconosciuto ({protocol}): verrà usato FTPS (TLS). Salva il profilo per correggerlo.",
    closeLabel: "Chiudi",
    progressLabel: "Avanzamento upload",
    progressAnnounce: "{ok} file caricati, {errors} errori, {current} su {total}",
    // Connection check and trust decisions
    btnTestConnection: "Verifica connessione",
    connectingTo: "Connessione a {server}…",
    connectionOk: "Connesso a {server}: accesso riuscito.",
    connectionFailed: "Connessione a {server} non riuscita",
    connectionPathMissing: "Il percorso base {path} non esiste ancora: verrà creato durante l'upload.",
    speaksFtpNotSftp: "Questo server parla FTP, non SFTP: scegli FTP o FTPS",
    speaksSftpNotFtp: "Questo server parla SFTP, non FTP: scegli SFTP",
    certTitle: "Certificato non attendibile",
    certChangedTitle: "Il certificato del server è cambiato",
    certIntro: "Il certificato presentato da {server} non è stato verificato:",
    certChangedIntro:
      "{server} presenta un certificato diverso da quello di cui ti eri fidato. Non è stato accettato:",
    certProblemIssuer: "è emesso da un'autorità sconosciuta (o da se stesso)",
    certProblemExpired: "è scaduto o non ancora valido",
    certProblemName: "è rilasciato per un altro nome",
    certProblemChanged: "non è il certificato di cui ti eri fidato",
    certProblemOther: "la sua catena non è valida",
    certSubject: "Soggetto",
    certIssuer: "Emittente",
    certValidFrom: "Valido dal",
    certValidUntil: "Valido fino al",
    certFingerprint: "Impronta SHA-256",
    certPinnedFingerprint: "Impronta fidata prima",
    certNote: "Fidati solo se l'impronta corrisponde a quella indicata da chi gestisce il server.",
    btnTrustCertificate: "Fidati di questo certificato per questo server",
    hostKeyTitle: "Nuovo server SSH",
    hostKeyIntro:
      "È la prima connessione a {server}. Prima di fidarti, confronta l'impronta della sua chiave con quella indicata da chi gestisce il server.",
    hostKeyType: "Tipo di chiave",
    hostKeyFingerprint: "Impronta",
    btnTrustHostKey: "Fidati e salva la chiave",
    hostKeyChangedTitle: "Attenzione: la chiave del server è cambiata",
    hostKeyChangedIntro: "{server} si presenta con una chiave diversa da quella registrata.",
    hostKeyChangedDanger:
      "Può succedere se il server è stato reinstallato, ma può anche voler dire che qualcuno si è messo in mezzo per leggere la password e i file. Non continuare finché chi gestisce il server non ti conferma la nuova impronta.",
    hostKeyRecorded: "Chiave registrata",
    hostKeyNew: "Nuova chiave",
    hostKeyChangedConfirm: "Ho verificato la nuova impronta con chi gestisce il server",
    btnReplaceHostKey: "Sostituisci la chiave",
    progressFiles: "{current} / {total} file",
    uploadTitleDone: "Upload completato",
    uploadTitleFailed: "Upload fallito",
    uploadTitleErrors: "Upload completato con errori",
    uploadTitleCancelled: "Upload annullato",
    uploadCancelledFiles: "{done} file su {total} caricati prima dell'annullamento.",
    uploadCancelling: "Annullamento in corso...",
    resumeUpload: "Riprendi",
    uploadBytes: "{done} di {total}",
    uploadRate: "{rate}/s",
    uploadTimeLeft: "circa {time} rimanenti",
    unreadableTitle: "Non leggibili ({n})",
    unreadableWarn: "Questi elementi non verranno caricati:",
    unreadableFile: "file non leggibile",
    unreadableFolder: "cartella non leggibile",
    unreadableLink: "collegamento interrotto",
    unreadableRoot: "(la cartella scelta)",
    fieldPort: "Solo cifre, da 1 a 65535",
    fieldRequired: "Campo obbligatorio",
    errDetail: "Dettaglio: {text}",
    errWrongPassword: "Il server ha rifiutato nome utente o password. Controllali e riprova.",
    errConnectionRefused: "Il server non accetta connessioni su questa porta. Controlla porta e protocollo.",
    errTimedOut: "Il server non ha risposto in tempo. Controlla host, porta e la connessione.",
    errCertificate: "Il certificato del server non è affidabile: la connessione sicura non è stata stabilita.",
    errHostKey: "La chiave del server non corrisponde a quella conosciuta: potrebbe non essere il server atteso.",
    errPermissionDenied: "Permesso negato: l'utente non può leggere o scrivere questo percorso.",
    errDiskFull: "Il server ha esaurito lo spazio disponibile.",
    errNameNotFound: "Il nome del server non esiste. Controlla l'host.",
    errLocalPermissionDenied:
      "Questo computer non permette di leggere o scrivere il file o la sua cartella: controlla i permessi o scegli un'altra posizione.",
    errLocalDiskFull: "Il disco di questo computer è pieno: libera spazio e riprova.",
    errPasswordMissing: "Il portachiavi del sistema non ha la password di questo profilo: scrivila nel campo Password.",
    errStoreLocked: "Il portachiavi del sistema è bloccato: sbloccalo, oppure scrivi la password nel campo Password.",
    errStoreUnavailable: "Il portachiavi del sistema non è disponibile: scrivi la password nel campo Password.",
    tipEdit: "Modifica",
    tipRename: "Rinomina",
    alertImportedSkipped: "Importati {n} profili; {skipped} già presenti saltati.",
    alertImportNothingNew: "Nessun profilo nuovo: {skipped} già presenti.",
    discardTitle: "Modifiche non salvate",
    discardMsg: "Il modulo ha modifiche non salvate. Vuoi scartarle?",
    btnDiscard: "Scarta modifiche",
    btnKeepEditing: "Continua a modificare",
    langLocked: "La lingua si cambia solo al passo 1 (Server).",
    stopUploadTitle: "Interrompere l'upload?",
    stopUploadMsg: "I file già caricati restano sul server: potrai riprendere l'upload in seguito.",
    btnKeepUploading: "Continua l'upload",
    btnStopUpload: "Interrompi l'upload",
    btnStopCheck: "Interrompi",
    connectionStopped: "Verifica di {server} interrotta.",
    btnUseProtocol: "Usa {protocol} sulla porta {port}",
    errTlsRequired: "Questo server richiede FTPS (una connessione cifrata): scegli FTPS (TLS).",
    alertProfileNameTaken: "Esiste già un profilo di nome {name}: scegli un altro nome.",
    exportTitle: "Esporta profili",
    exportChoose: "Profili da esportare",
    exportPasswords: "Includi le password",
    exportSummaryPasswordsOne: "Il file conterrà {n} profilo con la sua password, che chiunque abbia questo programma può leggere: conservalo in un luogo privato.",
    exportSummaryPasswords: "Il file conterrà {n} profili con le loro password, che chiunque abbia questo programma può leggere: conservalo in un luogo privato.",
    exportSummaryNoPasswordsOne: "Il file conterrà {n} profilo senza password: andrà inserita dopo l'importazione.",
    exportSummaryNoPasswords: "Il file conterrà {n} profili senza password: andranno inserite dopo l'importazione.",
    exportNone: "Scegli almeno un profilo.",
    btnExportFile: "Esporta…",
    // Forms for the count 1 (see PLURAL_COUNTS), beside the texts they vary
    folderMoreOne: "... e {n} altro file",
    folderTotalOne: "Totale: {n} file",
    uploadFilesInOne: "{n} file caricato in {path}",
    uploadFilesErrorsOneOther: "{ok} file caricato, {errors} errori",
    uploadFilesErrorsOtherOne: "{ok} file caricati, {errors} errore",
    uploadFilesErrorsOneOne: "{ok} file caricato, {errors} errore",
    uploadLogCompleteOne: "Completato! {n} file caricato.",
    uploadLogErrorsOneOther: "Completato con {errors} errore su {total} file.",
    uploadLogErrorsOneOne: "Completato con {errors} errore su {total} file.",
    uploadLogEarlierOne: "… {n} riga precedente",
    uploadUnchangedOne: "{n} file invariato, non inviato",
    notInPackageOne: "{n} file sul server non è nel pacchetto",
    alertImportedNOne: "Importato {n} profilo!",
    alertImportSkippedOne: "{n} profilo non importato: porta fuori dall'intervallo 1–65535: {names}",
    alertImportedSkippedOneOther: "Importato {n} profilo; {skipped} già presenti saltati.",
    alertImportedSkippedOtherOne: "Importati {n} profili; {skipped} già presente saltato.",
    alertImportedSkippedOneOne: "Importato {n} profilo; {skipped} già presente saltato.",
    alertImportNothingNewOne: "Nessun profilo nuovo: {skipped} già presente.",
    progressAnnounceOneOther: "{ok} file caricato, {errors} errori, {current} su {total}",
    progressAnnounceOtherOne: "{ok} file caricati, {errors} errore, {current} su {total}",
    progressAnnounceOneOne: "{ok} file caricato, {errors} errore, {current} su {total}",
    uploadCancelledFilesOneOther: "{done} file su {total} caricato prima dell'annullamento.",
    uploadCancelledFilesOtherOne: "{done} file su {total} caricati prima dell'annullamento.",
    uploadCancelledFilesOneOne: "{done} file su {total} caricato prima dell'annullamento.",
    progressFilesOne: "{current} / {total} file",
    // The phases of a run, the destination, a lost server, the result's list of files
    uploadSending: "Invio dei file...",
    uploadPhaseChecking: "Confronto con i file sul server...",
    uploadPublishing: "Pubblicazione dei file...",
    uploadCleaning: "Pulizia sul server...",
    uploadDestinationLabel: "Destinazione",
    uploadTitleLost: "Connessione persa",
    errConnectionLost: "La connessione con il server si è interrotta e non è stato possibile riaprirla.",
    errSendFailed: "Invio non riuscito.",
    detailLabel: "Dettagli",
    fileNotSent: "non inviato",
    countSent: "{n} inviati",
    countSentOne: "{n} inviato",
    countUnchanged: "{n} invariati",
    countUnchangedOne: "{n} invariato",
    countFailed: "{n} non riusciti",
    countFailedOne: "{n} non riuscito",
    countNotSent: "{n} non inviati",
    countNotSentOne: "{n} non inviato",
    filterAll: "Tutti ({n})",
    filterSent: "Inviati ({n})",
    filterUnchanged: "Invariati ({n})",
    filterFailed: "Non riusciti ({n})",
    filterLeftOut: "Esclusi ({n})",
    filterNotSent: "Non inviati ({n})",
    resultFilesLabel: "File dell'upload",
    resultFilesMore: "… e altri {n}",
    resultFilesMoreOne: "… e {n} altro",
    btnCopyList: "Copia elenco",
    listCopied: "Elenco copiato.",
    listCopyFailed: "Copia non riuscita: seleziona l'elenco e copialo a mano.",
    retryModeChanged: "Invia solo i file che mancano sul server o sono cambiati.",
    updateAllNote: "Aggiorna l'app: invia di nuovo tutti i file e sovrascrive quelli sul server.",
  },
  en: {
    offlineTitle: "No connection",
    offlineDesc: "Orvane requires an internet connection to work.",
    offlineRetry: "Retry",
    stepServer: "Server",
    stepProduct: "Product",
    stepFolder: "Folder",
    stepUpload: "Upload",
    serverTitle: "Server Configuration",
    serverDesc: "Select a saved profile or enter new data",
    profileLabel: "Profile",
    profileNew: "— New —",
    profileNameLabel: "Profile name",
    profileNamePlaceholder: "E.g.: KelpraSuite",
    profileNameHint: "A custom name to identify this site",
    hostLabel: "Host",
    hostPlaceholder: "ftp.yoursite.co.uk",
    usernameLabel: "Username",
    usernamePlaceholder: "username",
    passwordLabel: "Password",
    passwordNoSave: "Don't save the password",
    passwordInStore: "Saved in the system keyring",
    passwordAsked: "Asked at each connection",
    passwordNoticeUnavailable: "This computer has no system keyring: profile passwords stay in the file profiles.dat, which anyone with Orvane can read. To keep one out of it, choose “Don't save the password”.",
    passwordNoticeLocked: "The system keyring is locked: until you unlock it, profile passwords stay in the file profiles.dat, which anyone with Orvane can read.",
    passwordNoticeOk: "Got it",
    portLabel: "Port",
    protocolLabel: "Protocol",
    basePathLabel: "Base path",
    basePathPlaceholder: "/",
    basePathHint: "The main folder of the site on the server",
    productTitle: "Select Product",
    productDesc: "Which Kelpra Suite software do you want to install?",
    productCustom: "Custom",
    productCustomDesc: "Custom path",
    customPathLabel: "Custom path",
    customPathPlaceholder: "/folder-name/",
    folderTitle: "Select Folder",
    folderDesc: "Choose the folder containing the files to upload",
    folderBrowse: "Browse ...",
    folderNone: "No folder selected",
    folderContents: "Folder contents:",
    folderMore: "... and {n} more files",
    folderTotal: "Total: {n} files",
    folderDialogTitle: "Select the folder to upload",
    uploadTitle: "Upload in progress",
    uploadPreparing: "Preparing upload...",
    uploadVerifying: "Verifying remote folder...",
    uploadConnecting: "Connecting to server...",
    uploadInProgress: "Uploading...",
    uploadComplete: "Upload complete!",
    uploadCompleteTitle: "Installation complete!",
    uploadCompleteErrors: "Upload complete with errors",
    uploadCompleteErrorsTitle: "Completed with errors",
    uploadFilesIn: "{n} files uploaded to {path}",
    uploadFilesErrors: "{ok} files uploaded, {errors} errors",
    uploadLogComplete: "Complete! {n} files uploaded.",
    uploadLogErrors: "Completed with {errors} errors on {total} files.",
    uploadLogEarlier: "… {n} earlier lines",
    retryUpload: "Retry upload",
    uploadErrorConnection: "Connection error",
    uploadErrorUpload: "Upload error",
    uploadCancelled: "Upload cancelled.",
    uploadStarting: "Starting {protocol} connection...",
    uploadDestination: "Destination path: {path}",
    uploadFile: "Upload: {file}",
    btnBack: "Back",
    btnNext: "Next",
    btnStartUpload: "Start Upload",
    btnNewInstall: "New installation",
    manageProfilesTitle: "Profile Management",
    profilesEmpty: "No saved profiles",
    profilesEmptyHint: "Saved profiles will appear here",
    btnImport: "Import",
    btnExport: "Export",
    btnClose: "Close",
    confirmDeleteTitle: "Confirm deletion",
    confirmDeleteMsg: "Are you sure you want to delete the profile",
    btnCancel: "Cancel",
    btnDelete: "Delete",
    folderExistsTitle: "Folder exists",
    folderExistsMsg: "The folder {path} already exists on the server.",
    folderExistsWarn: "Existing files will be overwritten.",
    btnUpdateApp: "Update app",
    btnUpdateChanged: "Update changed files only",
    updateChangedNote: "Update changed files only: sends the files changed since the last upload to this folder and those missing on the server. Without an earlier upload, a file the server holds with the same size and not older stays as it is.",
    uploadUnchanged: "{n} files unchanged, not sent",
    uploadUpToDate: "Everything in {path} was already up to date: no files sent",
    uploadLogUpToDate: "Complete! Every file was already up to date.",
    notInPackage: "{n} files on the server are not in the package",
    alertProfileName: "Enter a profile name",
    alertHostUser: "Enter at least host and username",
    alertProfileSaved: "Profile saved!",
    alertNoProfiles: "No profiles to export",
    alertExported: "Profiles exported!",
    alertImportedN: "Imported {n} profiles!",
    alertNoProfilesFound: "No profiles found",
    alertHost: "Enter the server address",
    alertUser: "Enter the username",
    alertPass: "Enter the password",
    alertProduct: "Select a product",
    alertCustomPath: "Enter the custom path",
    alertFolder: "Select the folder to upload",
    tipManageProfiles: "Manage profiles",
    tipSaveProfile: "Save profile",
    tipDuplicate: "Duplicate",
    tipDelete: "Delete",
    profileCopySuffix: " (copy)",
    alertPortRange: "The port must be a whole number between 1 and 65535",
    alertSaveFailed: "Profiles not saved: {error}",
    alertProfilesUnreadable:
      "The profile file could not be read: {error}. The file is left as it is; when a profile is next saved it will be kept as profiles.dat.bak.",
    alertImportSkipped: "{n} profiles not imported: port outside 1–65535: {names}",
    alertUnknownProtocol:
      "The profile {name} has an unknown protocol ({protocol}): FTPS (TLS) will be used. Save the profile to correct it.",
    closeLabel: "Close",
    progressLabel: "Upload progress",
    progressAnnounce: "{ok} files uploaded, {errors} errors, {current} of {total}",
    // Connection check and trust decisions
    btnTestConnection: "Test connection",
    connectingTo: "Connecting to {server}…",
    connectionOk: "Connected to {server}: login succeeded.",
    connectionFailed: "Could not connect to {server}",
    connectionPathMissing: "The base path {path} does not exist yet: the upload will create it.",
    speaksFtpNotSftp: "This server speaks FTP, not SFTP: choose FTP or FTPS",
    speaksSftpNotFtp: "This server speaks SFTP, not FTP: choose SFTP",
    certTitle: "Untrusted certificate",
    certChangedTitle: "The server's certificate has changed",
    certIntro: "The certificate presented by {server} could not be verified:",
    certChangedIntro:
      "{server} presents a different certificate from the one you trusted. It was not accepted:",
    certProblemIssuer: "it is issued by an unknown authority (or by itself)",
    certProblemExpired: "it has expired or is not valid yet",
    certProblemName: "it is issued for another name",
    certProblemChanged: "it is not the certificate you trusted",
    certProblemOther: "its chain is not valid",
    certSubject: "Subject",
    certIssuer: "Issuer",
    certValidFrom: "Valid from",
    certValidUntil: "Valid until",
    certFingerprint: "SHA-256 fingerprint",
    certPinnedFingerprint: "Fingerprint trusted before",
    certNote: "Trust it only if the fingerprint matches the one given by whoever runs the server.",
    btnTrustCertificate: "Trust this certificate for this server",
    hostKeyTitle: "New SSH server",
    hostKeyIntro:
      "This is the first connection to {server}. Before trusting it, compare its key's fingerprint with the one given by whoever runs the server.",
    hostKeyType: "Key type",
    hostKeyFingerprint: "Fingerprint",
    btnTrustHostKey: "Trust and save the key",
    hostKeyChangedTitle: "Warning: the server's key has changed",
    hostKeyChangedIntro: "{server} presents a different key from the recorded one.",
    hostKeyChangedDanger:
      "This can happen when the server was reinstalled, but it can also mean that someone has stepped in between to read your password and files. Do not go on until whoever runs the server confirms the new fingerprint.",
    hostKeyRecorded: "Recorded key",
    hostKeyNew: "New key",
    hostKeyChangedConfirm: "I have checked the new fingerprint with whoever runs the server",
    btnReplaceHostKey: "Replace the key",
    progressFiles: "{current} / {total} files",
    uploadTitleDone: "Upload complete",
    uploadTitleFailed: "Upload failed",
    uploadTitleErrors: "Upload complete with errors",
    uploadTitleCancelled: "Upload cancelled",
    uploadCancelledFiles: "{done} of {total} files uploaded before the cancel.",
    uploadCancelling: "Cancelling...",
    resumeUpload: "Resume",
    uploadBytes: "{done} of {total}",
    uploadRate: "{rate}/s",
    uploadTimeLeft: "about {time} left",
    unreadableTitle: "Cannot be read ({n})",
    unreadableWarn: "These will not be uploaded:",
    unreadableFile: "unreadable file",
    unreadableFolder: "unreadable folder",
    unreadableLink: "broken link",
    unreadableRoot: "(the chosen folder)",
    fieldPort: "Digits only, from 1 to 65535",
    fieldRequired: "Required field",
    errDetail: "Detail: {text}",
    errWrongPassword: "The server refused the username or password. Check them and try again.",
    errConnectionRefused: "The server does not accept connections on this port. Check the port and the protocol.",
    errTimedOut: "The server did not answer in time. Check the host, the port and the connection.",
    errCertificate: "The server's certificate is not trusted, so no secure connection was made.",
    errHostKey: "The server's key does not match the known one: it may not be the server you expect.",
    errPermissionDenied: "Permission denied: the user may not read or write this path.",
    errDiskFull: "The server has run out of space.",
    errNameNotFound: "The server name does not exist. Check the host.",
    errLocalPermissionDenied:
      "This computer does not allow reading or writing the file or its folder: check the permissions or choose another place.",
    errLocalDiskFull: "This computer's disk is full: free some space and try again.",
    errPasswordMissing: "The system keyring has no password for this profile: type it in the Password field.",
    errStoreLocked: "The system keyring is locked: unlock it, or type the password in the Password field.",
    errStoreUnavailable: "The system keyring is not available: type the password in the Password field.",
    tipEdit: "Edit",
    tipRename: "Rename",
    alertImportedSkipped: "Imported {n} profiles; skipped {skipped} already present.",
    alertImportNothingNew: "No new profiles: {skipped} already present.",
    discardTitle: "Unsaved changes",
    discardMsg: "The form has unsaved changes. Discard them?",
    btnDiscard: "Discard changes",
    btnKeepEditing: "Keep editing",
    langLocked: "The language can be changed on step 1 (Server) only.",
    stopUploadTitle: "Stop the upload?",
    stopUploadMsg: "Files already uploaded stay on the server: you can resume the upload later.",
    btnKeepUploading: "Keep uploading",
    btnStopUpload: "Stop the upload",
    btnStopCheck: "Stop",
    connectionStopped: "Check of {server} stopped.",
    btnUseProtocol: "Use {protocol} on port {port}",
    errTlsRequired: "This server requires FTPS (an encrypted connection): choose FTPS (TLS).",
    alertProfileNameTaken: "A profile named {name} already exists: choose another name.",
    exportTitle: "Export profiles",
    exportChoose: "Profiles to export",
    exportPasswords: "Include the passwords",
    exportSummaryPasswordsOne: "The file will hold {n} profile with its password, which anyone with this program can read: keep it private.",
    exportSummaryPasswords: "The file will hold {n} profiles with their passwords, which anyone with this program can read: keep it private.",
    exportSummaryNoPasswordsOne: "The file will hold {n} profile without its password: it is typed in after the import.",
    exportSummaryNoPasswords: "The file will hold {n} profiles without passwords: they are typed in after the import.",
    exportNone: "Choose at least one profile.",
    btnExportFile: "Export…",
    // Forms for the count 1 (see PLURAL_COUNTS), beside the texts they vary
    folderMoreOne: "... and {n} more file",
    folderTotalOne: "Total: {n} file",
    uploadFilesInOne: "{n} file uploaded to {path}",
    uploadFilesErrorsOneOther: "{ok} file uploaded, {errors} errors",
    uploadFilesErrorsOtherOne: "{ok} files uploaded, {errors} error",
    uploadFilesErrorsOneOne: "{ok} file uploaded, {errors} error",
    uploadLogCompleteOne: "Complete! {n} file uploaded.",
    uploadLogErrorsOneOther: "Completed with {errors} error on {total} files.",
    uploadLogErrorsOneOne: "Completed with {errors} error on {total} file.",
    uploadLogEarlierOne: "… {n} earlier line",
    uploadUnchangedOne: "{n} file unchanged, not sent",
    notInPackageOne: "{n} file on the server is not in the package",
    alertImportedNOne: "Imported {n} profile!",
    alertImportSkippedOne: "{n} profile not imported: port outside 1–65535: {names}",
    alertImportedSkippedOneOther: "Imported {n} profile; skipped {skipped} already present.",
    alertImportedSkippedOtherOne: "Imported {n} profiles; skipped {skipped} already present.",
    alertImportedSkippedOneOne: "Imported {n} profile; skipped {skipped} already present.",
    alertImportNothingNewOne: "No new profiles: {skipped} already present.",
    progressAnnounceOneOther: "{ok} file uploaded, {errors} errors, {current} of {total}",
    progressAnnounceOtherOne: "{ok} files uploaded, {errors} error, {current} of {total}",
    progressAnnounceOneOne: "{ok} file uploaded, {errors} error, {current} of {total}",
    uploadCancelledFilesOneOther: "{done} of {total} files uploaded before the cancel.",
    uploadCancelledFilesOtherOne: "{done} of {total} file uploaded before the cancel.",
    uploadCancelledFilesOneOne: "{done} of {total} file uploaded before the cancel.",
    progressFilesOne: "{current} / {total} file",
    // The phases of a run, the destination, a lost server, the result's list of files
    uploadSending: "Sending files...",
    uploadPhaseChecking: "Comparing with the files on the server...",
    uploadPublishing: "Publishing the files...",
    uploadCleaning: "Cleaning up on the server...",
    uploadDestinationLabel: "Destination",
    uploadTitleLost: "Connection lost",
    errConnectionLost: "The connection to the server broke off and could not be opened again.",
    errSendFailed: "Could not be sent.",
    detailLabel: "Details",
    fileNotSent: "not sent",
    countSent: "{n} sent",
    countSentOne: "{n} sent",
    countUnchanged: "{n} unchanged",
    countUnchangedOne: "{n} unchanged",
    countFailed: "{n} failed",
    countFailedOne: "{n} failed",
    countNotSent: "{n} not sent",
    countNotSentOne: "{n} not sent",
    filterAll: "All ({n})",
    filterSent: "Sent ({n})",
    filterUnchanged: "Unchanged ({n})",
    filterFailed: "Failed ({n})",
    filterLeftOut: "Left out ({n})",
    filterNotSent: "Not sent ({n})",
    resultFilesLabel: "Files of the upload",
    resultFilesMore: "… and {n} more",
    resultFilesMoreOne: "… and {n} more",
    btnCopyList: "Copy list",
    listCopied: "List copied.",
    listCopyFailed: "Could not copy: select the list and copy it by hand.",
    retryModeChanged: "Sends only the files that are missing on the server or have changed.",
    updateAllNote: "Update app: sends every file again and overwrites those on the server.",
  },
};

export const LANG_STORAGE_KEY = "orvane-lang";
export const DEFAULT_LANG = "it";

export function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// Own properties only, so keys such as "toString" never reach the prototype.
function lookupText(table, lang, key) {
  const texts = hasOwn(table, lang) ? table[lang] : null;
  if (!texts || !hasOwn(texts, key)) return "";
  const text = texts[key];
  return typeof text === "string" ? text : "";
}

// Texts whose wording follows a number, with the placeholders that hold the
// numbers. Where a number is 1 ("one" by the language's plural rules) the
// text has a form of its own: the key followed by "One" or "Other" for each
// of those placeholders in this order ("uploadFilesErrorsOneOther" for
// {ok} = 1 and {errors} = 5); all "Other" is the key itself. A form the table
// lacks falls back to the key itself.
export const PLURAL_COUNTS = {
  folderMore: ["n"],
  folderTotal: ["n"],
  uploadFilesIn: ["n"],
  uploadFilesErrors: ["ok", "errors"],
  uploadLogComplete: ["n"],
  uploadLogErrors: ["errors", "total"],
  uploadLogEarlier: ["n"],
  uploadUnchanged: ["n"],
  notInPackage: ["n"],
  alertImportedN: ["n"],
  alertImportSkipped: ["n"],
  alertImportedSkipped: ["n", "skipped"],
  alertImportNothingNew: ["skipped"],
  progressAnnounce: ["ok", "errors"],
  uploadCancelledFiles: ["done", "total"],
  progressFiles: ["total"],
  exportSummaryPasswords: ["n"],
  exportSummaryNoPasswords: ["n"],
  countSent: ["n"],
  countUnchanged: ["n"],
  countFailed: ["n"],
  countNotSent: ["n"],
  resultFilesMore: ["n"],
};

const pluralRules = new Map();

// "One" or "Other": the form of the number `value` in `lang` (Italian's
// "many", for millions, reads as the ordinary plural).
function pluralForm(lang, value) {
  if (!pluralRules.has(lang)) pluralRules.set(lang, new Intl.PluralRules(lang));
  const number = Number(value);
  return Number.isFinite(number) && pluralRules.get(lang).select(number) === "one" ? "One" : "Other";
}

// The key of the form of `key` that fits the numbers in `params`.
function pluralKey(table, lang, key, params) {
  if (!params || !hasOwn(PLURAL_COUNTS, key)) return key;
  const forms = PLURAL_COUNTS[key].map((name) => pluralForm(lang, params[name]));
  if (forms.every((form) => form === "Other")) return key;
  const variant = key + (forms.length === 1 ? forms[0] : forms.join(""));
  return lookupText(table, lang, variant) ? variant : key;
}

// The text of `key` in `lang` from `table` (in the form its numbers ask
// for), falling back to Italian and then to the key itself. Each placeholder
// is replaced once, by slicing rather than String.replace, so that "$&" and
// similar sequences in a value stay literal.
export function translate(table, lang, key, params) {
  const form = pluralKey(table, hasOwn(table, lang) ? lang : DEFAULT_LANG, key, params);
  let text = lookupText(table, lang, form) || lookupText(table, DEFAULT_LANG, form) || String(key);
  if (params) {
    for (const name of Object.keys(params)) {
      const placeholder = "{" + name + "}";
      const at = text.indexOf(placeholder);
      if (at === -1) continue;
      text = text.slice(0, at) + String(params[name]) + text.slice(at + placeholder.length);
    }
  }
  return text;
}

// Values of an element's placeholders, kept in data-i18n-params as JSON, so
// counters and totals written by the script follow a language switch too.
function i18nParams(el) {
  const raw = el.getAttribute("data-i18n-params");
  if (!raw) return undefined;
  try {
    return JSON.parse(raw);
  } catch (_) {
    return undefined;
  }
}

// The page's language: `state.currentLang`, written into the document `doc`
// and remembered in the window's local storage (read through `storage()`,
// since merely reaching it can throw where storage is disabled).
export function createLang({ doc, state, storage }) {
  function t(key, params) {
    return translate(LANGS, state.currentLang, key, params);
  }

  // Binds `el` to `key` (with `params`) and writes the text in the current language.
  function setI18n(el, key, params) {
    el.setAttribute("data-i18n", key);
    if (params) el.setAttribute("data-i18n-params", JSON.stringify(params));
    else el.removeAttribute("data-i18n-params");
    el.textContent = t(key, params);
  }

  function applyLang() {
    doc.querySelectorAll("[data-i18n]").forEach((el) => {
      el.textContent = t(el.getAttribute("data-i18n"), i18nParams(el));
    });
    doc.querySelectorAll("[data-i18n-placeholder]").forEach((el) => {
      el.placeholder = t(el.getAttribute("data-i18n-placeholder"));
    });
    doc.querySelectorAll("[data-i18n-title]").forEach((el) => {
      el.title = t(el.getAttribute("data-i18n-title"));
    });
    doc.querySelectorAll("[data-i18n-aria-label]").forEach((el) => {
      el.setAttribute("aria-label", t(el.getAttribute("data-i18n-aria-label")));
    });
    const langButton = doc.getElementById("btn-lang");
    if (langButton) langButton.textContent = state.currentLang === "it" ? "EN" : "IT";
  }

  function setLang(lang) {
    if (!hasOwn(LANGS, lang)) return;
    state.currentLang = lang;
    applyLang();
    try {
      storage().setItem(LANG_STORAGE_KEY, lang);
    } catch (_) {
      // Storage unavailable: the choice still holds for this run.
    }
  }

  function toggleLang() {
    setLang(state.currentLang === "it" ? "en" : "it");
  }

  function initLang() {
    try {
      const stored = storage().getItem(LANG_STORAGE_KEY);
      if (stored && hasOwn(LANGS, stored)) state.currentLang = stored;
    } catch (_) {
      // Unreadable storage: keep the default language.
    }
    applyLang();
  }

  return { t, setI18n, applyLang, setLang, toggleLang, initLang };
}
