// The workspace's style sheets, which the app's entry imports where it once imported the
// workspace itself: the page has one stylesheet, and its rules keep the order they had when the
// workspace was part of the first chunk (the base styles after them), now that its code loads
// later. Every style sheet of this folder is named here (stylesheets.test.ts holds it to that).
import './composer/composer.css';
import './voice/voice.css';
import './reply/reply.css';
import './cards/cards.css';
import './viewers/viewers.css';
import './settings/settings.css';
import './plancard/planCard.css';
import './messageList.css';
import '../feedback/feedback.css';
import './dialogs/dialogs.css';
import './templates/templates.css';
import './rail/rail.css';
import './timeline/timeline.css';
import './workspace.css';
