// Loads every tool module of a turn; each registers its tools with the turn's plug points.
import './modelTools';
import './proposals';
import './replies';
import './fileInspection';
import './stepTurns';
