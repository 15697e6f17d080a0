// The maker's own addresses that the page shows or opens. Built in: the service address setting
// does not move them.

/** The maker's web site: relative links resolve against it, and it serves the field help. */
export const MAKER_SITE_ORIGIN = 'https://talvo.ai';

/** The walkthrough the tutorial dialog plays. */
export const TUTORIAL_VIDEO_LINK = 'https://www.youtube.com/watch?v=tLv0Wa1kThR';

/** Where a user asks for a provider that is missing. */
export const PROVIDER_REQUEST_MAILBOX = 'providers@talvo.ai';

/** The support team's mailbox, offered beside the help form. */
export const SUPPORT_ADDRESS = 'support@talvo.ai';
