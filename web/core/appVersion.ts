/** The application's version text, sent with usage events, feedback and support messages. */
export const APP_VERSION = '0.7.9';
