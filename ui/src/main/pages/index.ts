// Where MainWindowApp finds each page.
export { ActivityView } from '../../activity/ActivityView';
export { AppearanceView } from '../../pages/AppearanceView';
export { DictionaryView } from '../../pages/DictionaryView';
export { OnboardingFlow } from '../../onboarding/OnboardingFlow';
export { SettingsView } from '../../settings/SettingsView';
export type { ActivityViewProps, AppearanceViewProps, OnboardingFlowProps, SettingsViewProps } from './placeholders';
