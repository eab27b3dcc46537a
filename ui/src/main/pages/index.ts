// Where MainWindowApp finds each page; a finished page replaces its stand-in here.
export { ActivityView, AppearanceView, DictionaryView, OnboardingFlow, SettingsView } from './placeholders';
export type { ActivityViewProps, AppearanceViewProps, OnboardingFlowProps, SettingsViewProps } from './placeholders';
