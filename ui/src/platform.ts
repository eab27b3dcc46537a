// What the program tells the page about where it runs, and the texts that differ by platform.
//
// The program opens the page with its facts in the address ("index.html?window=main&platform=linux&
// support_email=…&web_domain=…"), so they are known before the first render and come from the one
// place the program itself reads them: its compiled-in build settings.

export type Platform = 'macos' | 'linux';

function query(): URLSearchParams {
  return new URLSearchParams(typeof window === 'undefined' ? '' : window.location.search);
}

/** The platform the program runs on; a page opened without one is the macOS build's. */
export function currentPlatform(): Platform {
  return query().get('platform') === 'linux' ? 'linux' : 'macos';
}

/** The support address and the maker's web domain the program was built with ('' when not given). */
export function supportFacts(): { email: string; webDomain: string } {
  const q = query();
  return { email: q.get('support_email') ?? '', webDomain: q.get('web_domain') ?? '' };
}

interface Forms<T> {
  macos: T;
  linux: T;
}

/** Every page text with a platform's own words, both forms side by side. */
export const platformTexts = {
  localProvider: { macos: 'Runs on this Mac, offline.', linux: 'Runs on this computer, offline.' },
  onThisComputer: { macos: 'on this Mac', linux: 'on this computer' },
  formatterSpeed: {
    macos: 'Transcription may take a little longer, depending on your Mac.',
    linux: 'Transcription may take a little longer, depending on your computer.',
  },
  keyStoredBadge: { macos: '✓ stored in Keychain', linux: '✓ stored in the keyring' },
  keyStoredFacts: { macos: 'your key, stored in the Keychain', linux: 'your key, stored in the keyring' },
  systemMode: {
    macos: 'System follows macOS, swapping your dark and light picks',
    linux: "System follows the desktop's light or dark setting, swapping your dark and light picks",
  },
  updateBlockedMove: {
    macos: 'Move Ostrel Voice to your Applications folder and updates will land on their own.',
    linux: 'Install Ostrel Voice in a folder of your own, like ~/.local, and updates will land on their own.',
  },
  permissionsHint: {
    macos: 'Each opens System Settings. One click there, then come back.',
    linux: 'Nothing to grant here: each shows whether your desktop offers it.',
  },
  livesIn: {
    macos: 'After this screen Ostrel Voice lives in your menu bar, next to the clock.',
    linux: "After this screen Ostrel Voice lives in the panel's status area.",
  },
  // The default hotkey, named in a sentence before the settings say which key it is.
  unknownHotkey: { macos: 'the right ⌥', linux: 'the right Alt' },
  hudTryAgain: { macos: 'press ⌥ to try again', linux: 'press your hotkey to try again' },
  // Linux asks the user for none of the three: a row tells whether the desktop has what it stands for.
  permissionGranted: { macos: 'granted', linux: 'available' },
  permissionMissing: { macos: 'not granted', linux: 'not available' },
} satisfies Record<string, Forms<string>>;

/**
 * Whether a permission's row offers to ask the system or open its settings: macOS grants all three; on
 * Linux nothing is granted, and only the microphone has a settings pane, the desktop's sound settings.
 */
export function offersSystemSettings(kind: string, platform: Platform = currentPlatform()): boolean {
  return platform === 'macos' || kind === 'microphone';
}

/**
 * Whether a stored microphone name means the system default: no name or an empty one, and on Linux the
 * names under which earlier versions listed the sound server's default, unless a microphone listed now
 * has that name.
 */
export function meansDefaultMicrophone(
  stored: string | null,
  listed: readonly string[],
  platform: Platform = currentPlatform(),
): boolean {
  if (stored === null || stored === '') return true;
  return platform === 'linux' && ['default', 'pulse', 'pipewire'].includes(stored) && !listed.includes(stored);
}

export type PlatformText = keyof typeof platformTexts;

/** A text in the form of the platform the program runs on. */
export function platformText(name: PlatformText, platform: Platform = currentPlatform()): string {
  return platformTexts[name][platform];
}

/** Texts that name the hotkey: macOS names the ⌥ symbol as the Parts do, Linux the key the user holds. */
export const hotkeyTexts = {
  inputMonitoringHint: {
    macos: () => 'To notice the ⌥ key in every app.',
    linux: (key: string) => `To notice the ${key} key in every app.`,
  },
  inputMonitoringNote: {
    macos: () =>
      'Until Input Monitoring is granted, the ⌥ key can’t be watched while another app is focused, so hold-to-talk works only while Ostrel Voice is frontmost.',
    linux: (key: string) =>
      `Until Input Monitoring is granted, the ${key} key can’t be watched while another app is focused, so hold-to-talk works only while Ostrel Voice is frontmost.`,
  },
} satisfies Record<string, Forms<(key: string) => string>>;

export function hotkeyText(name: keyof typeof hotkeyTexts, key: string, platform: Platform = currentPlatform()): string {
  return hotkeyTexts[name][platform](key);
}
