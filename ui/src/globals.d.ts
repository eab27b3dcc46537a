declare const __SUPPORT_EMAIL__: string;
declare const __WEB_DOMAIN__: string;
